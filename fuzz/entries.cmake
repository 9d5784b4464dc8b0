# The fuzz entry points as a library, used by the fuzz targets and by the regression corpus
# test of the normal build. Surfaces whose library is not built are left out.
if(NOT TARGET console_fuzz_entries)
    find_package(ZLIB REQUIRED)
    set(fuzz_dir ${PROJECT_SOURCE_DIR}/fuzz)
    add_library(console_fuzz_entries STATIC ${fuzz_dir}/scratch.cpp ${fuzz_dir}/entry_inflate.cpp
                ${fuzz_dir}/entry_machine.cpp ${fuzz_dir}/entry_input_script.cpp)
    target_include_directories(console_fuzz_entries PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(console_fuzz_entries PUBLIC console_runtime console_compiler console_vm
                          console_win console_lib ZLIB::ZLIB)
    if(TARGET console_pixeltext)
        target_sources(console_fuzz_entries PRIVATE ${fuzz_dir}/entry_picture.cpp
                       ${fuzz_dir}/entry_gif_record.cpp)
        target_link_libraries(console_fuzz_entries PUBLIC console_pixeltext)
        target_compile_definitions(console_fuzz_entries PUBLIC FUZZ_HAVE_PICTURE=1)
    endif()
    if(TARGET console_soundtext)
        target_sources(console_fuzz_entries PRIVATE ${fuzz_dir}/entry_wave.cpp)
        target_link_libraries(console_fuzz_entries PUBLIC console_soundtext)
        target_compile_definitions(console_fuzz_entries PUBLIC FUZZ_HAVE_WAVE=1)
    endif()
endif()
