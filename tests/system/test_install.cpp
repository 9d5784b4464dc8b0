// Installation on a Linux desktop, as a user or a packager meets it: `cmake --install` into a
// staging root, the uninstall script over its manifest, and the Debian package unpacked into a
// scratch root; the installed programs run from there, and the desktop files pass their own
// checkers (desktop-file-validate, man, xmllint against GtkSourceView's schema, vim, bash).
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <dirent.h>
// GCC 12 sees uninitialised members inside <regex>'s own std::function moves when optimising
// with the sanitizers (a false positive in the library, not in this file).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

PROGRAM_RUN without_display() {
    PROGRAM_RUN how;
    how.display = false;
    return how;
}

PROGRAM_RUN with_environment(const std::vector<std::string> &variables) {
    PROGRAM_RUN how;
    how.environment = variables;
    return how;
}

PROGRAM_RUN in_folder(const std::string &folder) {
    PROGRAM_RUN how;
    how.directory = folder;
    return how;
}

const std::string SOURCE = CONSOLE_SOURCE_DIR;
const std::string BINARY = CONSOLE_BINARY_DIR;

// Whether a tool is on PATH, as a shell would find it.
bool have(const std::string &tool) {
    const char *path = getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    for (size_t at = 0; at <= folders.size();) {
        size_t end = folders.find(':', at);
        if (end == std::string::npos) end = folders.size();
        std::string candidate = folders.substr(at, end - at) + "/" + tool;
        if (access(candidate.c_str(), X_OK) == 0) return true;
        at = end + 1;
    }
    return false;
}

// Every regular file below root, as paths relative to it.
void list_files(const std::string &root, const std::string &below, std::set<std::string> *out) {
    DIR *d = opendir((root + below).c_str());
    if (!d) return;
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string rel = below + "/" + name;
        struct stat s;
        if (lstat((root + rel).c_str(), &s) != 0) continue;
        if (S_ISDIR(s.st_mode))
            list_files(root, rel, out);
        else
            out->insert(rel);
    }
    closedir(d);
}

// The options a program's --help lists: "--name", "--name=" and "-wav=", "-o".
std::set<std::string> help_options(const std::string &program) {
    PROGRAM_RESULT r = run_program({program, "--help"}, without_display());
    std::set<std::string> options;
    std::regex option("(^|[\\s\\[])(--?[a-z][a-z0-9-]*=?)");
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), option);
         it != std::sregex_iterator(); ++it)
        options.insert((*it)[2].str());
    // "--frames" named in prose beside "--frames=" is the same option.
    std::set<std::string> kept;
    for (const std::string &o : options)
        if (!options.count(o + "=")) kept.insert(o);
    return kept;
}

// The files an install under /usr puts down, relative to the staging root.
const char *const INSTALLED[] = {
    "/usr/bin/run",
    "/usr/bin/pixeltext",
    "/usr/bin/soundtext",
    "/usr/share/doc/console/README.md",
    "/usr/share/doc/console/docs/language.md",
    "/usr/share/doc/console/examples/hello.txt",
    "/usr/share/doc/console/examples/demo.txt",
    "/usr/share/man/man1/run.1.gz",
    "/usr/share/man/man1/pixeltext.1.gz",
    "/usr/share/man/man1/soundtext.1.gz",
    "/usr/share/doc/console/changelog.gz",
    "/usr/share/doc/console/copyright",
    "/usr/share/lintian/overrides/console",
    "/usr/share/applications/console.desktop",
    "/usr/share/mime/packages/console.xml",
    "/usr/share/icons/hicolor/64x64/apps/console.png",
    "/usr/share/icons/hicolor/256x256/apps/console.png",
    "/usr/share/bash-completion/completions/run",
    "/usr/share/bash-completion/completions/pixeltext",
    "/usr/share/bash-completion/completions/soundtext",
    "/usr/share/vim/vimfiles/syntax/console.vim",
    "/usr/share/vim/vimfiles/ftdetect/console.vim",
    "/usr/share/gtksourceview-4/language-specs/console.lang",
};

// What every installed tree must do, wherever it came from: the programs run from it, the
// icons are the sizes they claim, the desktop entry and manual pages pass their checkers.
void check_installed_tree(const std::string &root) {
    for (const char *file : INSTALLED) EXPECT_TRUE(file_exists(root + file)) << file;

    PROGRAM_RESULT version = run_program({root + "/usr/bin/run", "--version"}, without_display());
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "Console - Version 14\n");

    // An example of the installed documentation, copied out as a user does (run writes the
    // compiled file beside the source) and run headless by the installed program.
    SCRATCH work("installed-example");
    std::string shot = work.path("hello.png");
    std::string source =
        work.file("hello.txt", read_file(root + "/usr/share/doc/console/examples/hello.txt"));
    PROGRAM_RESULT hello = run_program({root + "/usr/bin/run", "--headless", "--fast", "--frames=3",
                                        "--screenshot=" + shot, source},
                                       without_display());
    EXPECT_EQ(hello.status, 0) << hello.err;
    EXPECT_TRUE(file_exists(shot));

    for (int size : {64, 256}) {
        std::string icon = root + "/usr/share/icons/hicolor/" + std::to_string(size) + "x" +
                           std::to_string(size) + "/apps/console.png";
        PROGRAM_RESULT id = run_program({"identify", "-format", "%w %h", icon});
        EXPECT_EQ(id.out, std::to_string(size) + " " + std::to_string(size)) << icon;
    }

    if (have("desktop-file-validate")) {
        PROGRAM_RESULT v = run_program(
            {"desktop-file-validate", root + "/usr/share/applications/console.desktop"});
        EXPECT_EQ(v.status, 0) << v.out << v.err;
        EXPECT_EQ(v.out + v.err, "");
    } else {
        ADD_FAILURE() << "desktop-file-validate is missing (package desktop-file-utils)";
    }
    // The entry offers the console for its own sources, not for every text file, and asks for
    // the listing's viewer (a launcher has no stderr that anyone reads).
    std::string entry = read_file(root + "/usr/share/applications/console.desktop");
    EXPECT_NE(entry.find("\nMimeType=text/x-console-source;\n"), std::string::npos) << entry;
    EXPECT_EQ(entry.find("text/plain"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nExec=run --open-listing %f\n"), std::string::npos) << entry;
    // The manual pages are compressed and read as they are installed.
    for (const char *page : {"run", "pixeltext", "soundtext"}) {
        PROGRAM_RESULT man =
            run_program({"man", "-l", root + "/usr/share/man/man1/" + page + ".1.gz"},
                        with_environment({"MANWIDTH=80"}));
        EXPECT_EQ(man.status, 0) << page << man.err;
        EXPECT_NE(man.out.find("SYNOPSIS"), std::string::npos) << page;
    }
}

std::string install_into(const std::string &root) {
    PROGRAM_RESULT r = run_program({CONSOLE_CMAKE, "--install", BINARY, "--prefix", "/usr"},
                                   with_environment({"DESTDIR=" + root}));
    return r.status == 0 ? "" : r.out + r.err;
}

TEST(Install, StagedInstallRunsAndUninstallRemovesExactlyWhatItInstalled) {
    SCRATCH scratch("install");
    std::string root = scratch.path("root");
    ASSERT_EQ(install_into(root), "");
    check_installed_tree(root);

    // The uninstall script takes the manifest of that install; a file of the user's that
    // stands beside the installed ones stays.
    std::string manifest = scratch.file("manifest", read_file(BINARY + "/install_manifest.txt"));
    std::string mine = root + "/usr/share/doc/mine.txt";
    ASSERT_TRUE(write_file(mine, "kept\n"));
    std::set<std::string> before;
    list_files(root, "", &before);
    PROGRAM_RESULT u = run_program({SOURCE + "/scripts/uninstall", manifest},
                                   with_environment({"DESTDIR=" + root}));
    EXPECT_EQ(u.status, 0) << u.err;
    std::set<std::string> after;
    list_files(root, "", &after);
    EXPECT_EQ(after, (std::set<std::string>{"/usr/share/doc/mine.txt"}));
    for (const char *file : INSTALLED) EXPECT_TRUE(before.count(file)) << file;
    struct stat s;
    EXPECT_NE(stat((root + "/usr/share/doc/console").c_str(), &s), 0)
        << "the console's own documentation folder is left behind";

    PROGRAM_RESULT again = run_program({SOURCE + "/scripts/uninstall", scratch.path("none")});
    EXPECT_EQ(again.status, 1);
}

// An installed example is run where it lies, by a user who cannot write its folder: the
// compiled file and the listing go to the user's cache folder ($XDG_CACHE_HOME/console, else
// ~/.cache/console), one line says where, and the installed folder stays as it was.
TEST(Install, InstalledExampleRunsInPlaceWithItsFilesInTheCache) {
    SCRATCH scratch("in-place");
    ASSERT_EQ(chmod(scratch.dir.c_str(), 0755), 0);
    std::string root = scratch.path("root");
    ASSERT_EQ(install_into(root), "");
    std::string examples = root + "/usr/share/doc/console/examples";
    std::string home = scratch.path("home"), cache = scratch.path("cache");
    for (const std::string &d : {home, cache}) {
        ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
        ASSERT_EQ(chmod(d.c_str(), 0777), 0); // the user below may be another one
    }
    // Root writes everywhere: the example is run as nobody, as a user meets it.
    std::vector<std::string> as_user;
    if (getuid() == 0)
        as_user = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    struct CASE {
        const char *what;
        std::vector<std::string> environment;
        std::string folder;
    } cases[] = {
        {"XDG_CACHE_HOME", {"HOME=" + home, "XDG_CACHE_HOME=" + cache}, cache + "/console"},
        {"HOME", {"HOME=" + home, "XDG_CACHE_HOME="}, home + "/.cache/console"},
    };
    std::set<std::string> before;
    list_files(root, "", &before);
    for (const CASE &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> command = as_user;
        for (const std::string &a : {root + "/usr/bin/run", std::string("--headless"),
                                    std::string("--fast"), std::string("--frames=2"),
                                    examples + "/hello.txt"})
            command.push_back(a);
        PROGRAM_RUN how = without_display();
        how.environment = c.environment;
        how.directory = scratch.dir;
        PROGRAM_RESULT r = run_program(command, how);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "run: " + examples + " cannot be written: hello.run and hello.lis go to " +
                             c.folder + "/\n");
        EXPECT_TRUE(file_exists(c.folder + "/hello.run"));
        EXPECT_NE(read_file(c.folder + "/hello.lis").find("LISTING of " + examples + "/hello.txt"),
                  std::string::npos);
    }
    std::set<std::string> after;
    list_files(root, "", &after);
    EXPECT_EQ(after, before) << "the installed tree changed";
}

// The error and warning lines of a lintian report.
std::vector<std::string> lintian_lines(const std::string &report) {
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = report.find('\n', at)) != std::string::npos; at = end + 1) {
        std::string line = report.substr(at, end - at);
        if (line.rfind("E: ", 0) == 0 || line.rfind("W: ", 0) == 0) lines.push_back(line);
    }
    return lines;
}

TEST(Install, DebianPackageUnpacksIntoAWorkingTree) {
    ASSERT_TRUE(have("dpkg-deb") && have("dpkg-shlibdeps")) << "dpkg-dev is missing (package dpkg-dev)";
    ASSERT_TRUE(have("lintian")) << "lintian is missing (package lintian)";
    SCRATCH scratch("package");
    PROGRAM_RESULT pack =
        run_program({CONSOLE_CPACK, "-G", "DEB", "-B", scratch.dir}, in_folder(BINARY));
    ASSERT_EQ(pack.status, 0) << pack.out << pack.err;
    std::string deb = scratch.path("console_14_amd64.deb");
    ASSERT_TRUE(file_exists(deb)) << pack.out;

    PROGRAM_RESULT fields = run_program(
        {"dpkg-deb", "-f", deb, "Package", "Version", "Depends", "Maintainer", "Homepage"});
    EXPECT_NE(fields.out.find("Package: console\n"), std::string::npos) << fields.out;
    EXPECT_NE(fields.out.find("Version: 14\n"), std::string::npos) << fields.out;
    EXPECT_NE(fields.out.find("Maintainer: Console developers <developers@console-lang.org>\n"),
              std::string::npos)
        << fields.out;
    EXPECT_NE(fields.out.find("Homepage: https://console-lang.org/\n"), std::string::npos)
        << fields.out;
    // Depends names each package once (the libraries the programs open and those they link).
    std::string depends = run_program({"dpkg-deb", "-f", deb, "Depends"}).out;
    std::multiset<std::string> named;
    const std::regex package_name("(^|, )([a-z0-9][a-z0-9+.-]*)");
    for (std::sregex_iterator it(depends.begin(), depends.end(), package_name);
         it != std::sregex_iterator(); ++it)
        named.insert((*it)[2].str());
    for (const char *dependency : {"libsdl2-2.0-0", "libjpeg62-turbo", "libgif7"})
        EXPECT_EQ(named.count(dependency), 1u) << depends;
    for (const std::string &name : named) EXPECT_EQ(named.count(name), 1u) << depends;

    // lintian finds no error and no warning but those overridden, each override with its
    // reason in a comment above it.
    PROGRAM_RESULT lint = run_program({"lintian", "--tag-display-limit", "0", deb});
    EXPECT_EQ(lint.status, 0) << lint.out << lint.err;
    EXPECT_EQ(lintian_lines(lint.out), std::vector<std::string>{}) << lint.out;
    std::string overrides = read_file(SOURCE + "/desktop/lintian-overrides");
    bool reason = false;
    for (size_t at = 0, end; (end = overrides.find('\n', at)) != std::string::npos; at = end + 1) {
        std::string line = overrides.substr(at, end - at);
        if (line.empty()) {
            reason = false;
        } else if (line[0] == '#') {
            reason = true;
        } else {
            EXPECT_TRUE(reason) << "an override without its reason: " << line;
            reason = false;
        }
    }

    std::string root = scratch.path("root");
    ASSERT_EQ(run_tool({"dpkg", "-x", deb, root}), 0);
    check_installed_tree(root);

    // The source type reads into shared-mime-info's database: a name glob and a content rule.
    ASSERT_TRUE(have("update-mime-database")) << "package shared-mime-info";
    PROGRAM_RESULT mime = run_program({"update-mime-database", root + "/usr/share/mime"});
    EXPECT_EQ(mime.status, 0) << mime.err;
    EXPECT_NE(read_file(root + "/usr/share/mime/globs2").find("text/x-console-source:*.console"),
              std::string::npos);
    EXPECT_NE(read_file(root + "/usr/share/mime/magic").find("proc main("), std::string::npos);
}

// The options that --help lists are the ones the manual pages describe and the completion
// offers (the completion reads them from --help, so it is checked through bash itself).
TEST(Install, ManualPagesAndCompletionKnowEveryOption) {
    for (const std::string program : {"run", "pixeltext", "soundtext"}) {
        std::string binary = BINARY + "/console/" + program + "/" + program;
        std::string page = SOURCE + "/desktop/man/" + program + ".1";
        std::string text = std::regex_replace(read_file(page), std::regex("\\\\-"), "-");
        std::set<std::string> options = help_options(binary);
        EXPECT_GE(options.size(), 3u) << program;
        for (const std::string &o : options)
            EXPECT_NE(text.find(o), std::string::npos) << program << ".1 lacks " << o;

        // man renders the page without a warning.
        PROGRAM_RESULT man = run_program({"man", "--warnings", "-l", page},
                                         with_environment({"MANWIDTH=80", "MAN_KEEP_STDERR=1"}));
        EXPECT_EQ(man.status, 0) << man.err;
        EXPECT_EQ(man.err, "") << program;
        EXPECT_NE(man.out.find("SYNOPSIS"), std::string::npos);

        // The completion, in a real bash, offers every option for "-" and those starting so for
        // "--he".
        std::string folder = BINARY + "/console/" + program;
        std::string script = "source \"$0\"; COMP_WORDS=(" + program +
                             " \"$1\"); COMP_CWORD=1; _console_complete; "
                             "[ ${#COMPREPLY[@]} -eq 0 ] || printf '%s\\n' \"${COMPREPLY[@]}\"";
        PROGRAM_RESULT all =
            run_program({"bash", "-c", script, SOURCE + "/desktop/completion/console.bash", "-"},
                        with_environment({"PATH=" + folder + ":/usr/bin:/bin"}));
        std::set<std::string> offered;
        for (size_t at = 0, end; (end = all.out.find('\n', at)) != std::string::npos; at = end + 1)
            if (end > at) offered.insert(all.out.substr(at, end - at));
        EXPECT_EQ(offered, options) << program << ": " << all.err;
        PROGRAM_RESULT help =
            run_program({"bash", "-c", script, SOURCE + "/desktop/completion/console.bash", "--he"},
                        with_environment({"PATH=" + folder + ":/usr/bin:/bin"}));
        std::string starting;
        for (const std::string &o : options)
            if (o.rfind("--he", 0) == 0) starting += o + "\n";
        EXPECT_EQ(help.out, starting) << program;
        EXPECT_NE(starting.find("--help\n"), std::string::npos) << program;
    }
}

// The completion of the file a program works on: sources and compiled applications for run,
// folders always, nothing else.
TEST(Install, CompletionOffersTheFilesEachProgramTakes) {
    SCRATCH scratch("completion");
    for (const char *name :
         {"game.txt", "game.run", "game.console", "song.wav", "logo.png", "notes.md"})
        scratch.file(name, "x");
    mkdir(scratch.path("levels").c_str(), 0755);
    struct CASE {
        const char *program;
        const char *offered;
    } cases[] = {
        {"run", "game.console\ngame.run\ngame.txt\nlevels\n"},
        {"pixeltext", "levels\nlogo.png\n"},
        {"soundtext", "levels\nsong.wav\n"},
    };
    for (const CASE &c : cases) {
        std::string script = "source \"$0\"; COMP_WORDS=(" + std::string(c.program) +
                             " ''); COMP_CWORD=1; _console_complete; "
                             "printf '%s\\n' \"${COMPREPLY[@]}\" | sort";
        PROGRAM_RESULT r =
            run_program({"bash", "-c", script, SOURCE + "/desktop/completion/console.bash"},
                        in_folder(scratch.dir));
        EXPECT_EQ(r.out, c.offered) << c.program << r.err;
    }
}

TEST(Install, EditorHighlightingLoads) {
    std::string schema = "/usr/share/gtksourceview-4/language-specs/language2.rng";
    if (file_exists(schema) && have("xmllint")) {
        PROGRAM_RESULT x = run_program({"xmllint", "--noout", "--relaxng", schema,
                                        SOURCE + "/desktop/gtksourceview/console.lang"});
        EXPECT_EQ(x.status, 0) << x.err;
    } else {
        ADD_FAILURE() << "GtkSourceView's schema or xmllint is missing (packages "
                         "libgtksourceview-4-common, libxml2-utils)";
    }
    ASSERT_TRUE(have("vim")) << "vim is missing (package vim)";
    // Vim detects a source by its routines, highlights a built-in, a declaration's rows, a
    // comment and a keyword, and reports no error while doing so.
    SCRATCH scratch("vim");
    scratch.file("game.txt", "// a game\nimage ball (2 * 1) { \"XX\" }\nproc main() {\n"
                             "  print(str$(42));\n}\n");
    scratch.file("check.vim", "filetype on\nsyntax on\nedit game.txt\nredir! > result.txt\n"
                              "echo &ft\n"
                              "echo synIDattr(synID(1, 4, 1), 'name')\n"
                              "echo synIDattr(synID(2, 1, 1), 'name')\n"
                              "echo synIDattr(synID(2, 23, 1), 'name')\n"
                              "echo synIDattr(synID(3, 1, 1), 'name')\n"
                              "echo synIDattr(synID(4, 3, 1), 'name')\n"
                              "echo synIDattr(synID(4, 9, 1), 'name')\n"
                              "echo v:errmsg\nredir END\nqa!\n");
    PROGRAM_RUN vim_run = without_display();
    vim_run.directory = scratch.dir;
    PROGRAM_RESULT v = run_program({"vim", "-es", "-u", "NONE", "-N", "--cmd",
                                    "set rtp^=" + SOURCE + "/desktop/vim", "-S", "check.vim"},
                                   vim_run);
    EXPECT_EQ(v.status, 0) << v.out << v.err;
    EXPECT_EQ(read_file(scratch.path("result.txt")),
              "\nconsole\nconsoleComment\nconsoleDeclaration\nconsoleBlockRow\nconsoleStatement\n"
              "consoleBuiltin\nconsoleBuiltin\n");
}

} // namespace
