" Console language sources: NAME.console, or a .txt file whose first lines hold a routine
" ("proc main() {"; it overrides the plain-text type), or a modeline "// vim: ft=console".
function! s:ConsoleDetectText()
  for line in getline(1, 200)
    if line =~# '^\s*\(proc\|func\)\s\+\h\w*\$\=\s*('
      set filetype=console
      return
    endif
  endfor
endfunction
autocmd BufRead,BufNewFile *.console setfiletype console
autocmd BufRead *.txt call s:ConsoleDetectText()
