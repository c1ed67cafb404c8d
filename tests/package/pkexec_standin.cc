// pkexec for the installed-package tests. Installed setuid root in the
// test's own folder, it stands in for the administrator's prompt: the file
// "pkexec.mode" beside it says how the prompt ends ("allow", "dismiss": 126,
// "deny": 127), every call is logged to "pkexec.log" (the caller's uid and
// the arguments), and an allowed program runs as root with pkexec's plain
// environment plus the lines of "pkexec.env".
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv)
{
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return 127;
    std::string dir(self, static_cast<size_t>(n));
    dir = dir.substr(0, dir.rfind('/'));

    std::string mode = "allow";
    std::ifstream(dir + "/pkexec.mode") >> mode;
    const uid_t caller = ::getuid();
    {
        std::ofstream log(dir + "/pkexec.log", std::ios::app);
        log << "uid=" << caller;
        for (int i = 1; i < argc; ++i)
            log << ' ' << argv[i];
        log << '\n';
    }
    if (mode == "dismiss")
        return 126;
    if (mode != "allow" || argc < 2 || argv[1][0] != '/')
        return 127;
    if (::setresgid(0, 0, 0) != 0 || ::setresuid(0, 0, 0) != 0)
        return 127;

    std::vector<std::string> env{"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "PKEXEC_UID=" + std::to_string(caller)};
    std::ifstream extra(dir + "/pkexec.env");
    for (std::string line; std::getline(extra, line);)
        if (!line.empty())
            env.push_back(line);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    ::execve(argv[1], argv + 1, envp.data());
    std::fprintf(stderr, "pkexec: %s: %s\n", argv[1], std::strerror(errno));
    return 127;
}
