// A small stand-in for the proxy core, run by the helper in tests. What it
// does is chosen by the configuration file it is started with ("run -c <path>"):
//   {"mode": ...} with the members read below. It also has a client mode that
//   talks to a helper socket: test_core client [--dlopen <library>] <socket>
//   <line>... prints every line received until the helper closes or 3 s pass;
//   with --stdin in place of the lines it also sends every line it reads from
//   standard input, and holds the connection until that ends or the helper closes.
#include <cerrno>
#include <dlfcn.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

std::string member(const std::string& doc, const std::string& key)
{
    // Only flat "key":"value" or "key":number pairs are needed here.
    const std::string needle = "\"" + key + "\":";
    const auto at = doc.find(needle);
    if (at == std::string::npos)
        return {};
    auto p = at + needle.size();
    if (p < doc.size() && doc[p] == '"') {
        const auto end = doc.find('"', p + 1);
        return doc.substr(p + 1, end - p - 1);
    }
    auto end = p;
    while (end < doc.size() && (std::isdigit(static_cast<unsigned char>(doc[end])) || doc[end] == '-'))
        ++end;
    return doc.substr(p, end - p);
}

int client(int argc, char** argv)
{
    // A refused client is closed at once; its own writes must not end it.
    std::signal(SIGPIPE, SIG_IGN);
    int first = 2;
    bool fromStdin = false;
    if (argc >= 4 && std::string(argv[2]) == "--stdin") {
        fromStdin = true;
        first = 3;
    }
    if (argc >= first + 3 && std::string(argv[first]) == "--dlopen") {
        // A library brought in at run time, as injected code would be.
        if (!::dlopen(argv[3], RTLD_NOW)) {
            std::printf("dlopen failed %s\n", ::dlerror());
            return 4;
        }
        first += 2;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, argv[first], sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::printf("connect failed %d\n", errno);
        return 3;
    }
    for (int i = first + 1; i < argc; ++i) {
        std::string line = std::string(argv[i]) + "\n";
        (void)!::write(fd, line.data(), line.size());
    }
    char buffer[65536];
    if (fromStdin) {
        std::setvbuf(stdout, nullptr, _IONBF, 0);
        // The connection is "up" once the helper could have turned it away.
        std::printf("{\"ev\":\"client_connected\",\"pid\":%d}\n", static_cast<int>(::getpid()));
        for (;;) {
            pollfd p[2] = {{fd, POLLIN, 0}, {0, POLLIN, 0}};
            if (::poll(p, 2, -1) < 0 && errno != EINTR)
                return 5;
            if (p[0].revents) {
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n <= 0)
                    return 0;
                std::fwrite(buffer, 1, static_cast<size_t>(n), stdout);
            }
            if (p[1].revents) {
                const ssize_t n = ::read(0, buffer, sizeof buffer);
                if (n <= 0)
                    return 0;
                (void)!::write(fd, buffer, static_cast<size_t>(n));
            }
        }
    }
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 3000) <= 0)
            break;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        std::fwrite(buffer, 1, static_cast<size_t>(n), stdout);
        std::fflush(stdout);
    }
    return 0;
}

// test_core forkexec <socket> <program>: connects, then hands the socket to a
// child and becomes <program> in the same process, as a user who wants the
// helper to take the genuine program for the one that connected would. The
// child sends "hello" and prints what the helper answers.
int forkExec(char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, argv[2], sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return 3;
    if (::fork() == 0) {
        std::setvbuf(stdout, nullptr, _IONBF, 0);
        std::printf("{\"ev\":\"client_connected\",\"pid\":%d}\n", static_cast<int>(::getppid()));
        const char hello[] = "{\"cmd\":\"hello\",\"id\":1}\n";
        (void)!::write(fd, hello, sizeof hello - 1);
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
            std::fwrite(buffer, 1, static_cast<size_t>(n), stdout);
        ::kill(::getppid(), SIGKILL);
        std::_Exit(0);
    }
    const int devNull = ::open("/dev/null", O_WRONLY);
    ::dup2(devNull, 1);
    ::dup2(devNull, 2);
    ::execl(argv[3], argv[3], static_cast<char*>(nullptr));
    return 6;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::string(argv[1]) == "client")
        return client(argc, argv);
    if (argc == 4 && std::string(argv[1]) == "forkexec")
        return forkExec(argv);
    std::string configPath;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "-c")
            configPath = argv[i + 1];
    std::ifstream in(configPath);
    std::stringstream text;
    text << in.rdbuf();
    const std::string config = text.str();

    const std::string mode = member(config, "mode");
    // Signal handling is in place before the first line, so tests may stop the core once it has spoken.
    if (mode == "ignoreterm")
        std::signal(SIGTERM, SIG_IGN);
    if (mode == "handleterm")
        std::signal(SIGTERM, [](int) { std::_Exit(0); });

    // Report what the helper gave us, so tests can check the exact launch.
    std::printf("argc=%d", argc);
    for (int i = 1; i < argc; ++i)
        std::printf(" %s", argv[i]);
    std::printf("\n");
    char cwd[4096];
    std::printf("env PATH=%s HOME=%s cwd=%s\n", std::getenv("PATH") ? std::getenv("PATH") : "-",
                std::getenv("HOME") ? std::getenv("HOME") : "-", ::getcwd(cwd, sizeof cwd) ? cwd : "-");
    int envCount = 0;
    for (char** e = environ; *e; ++e)
        ++envCount;
    std::printf("envcount=%d\n", envCount);
    std::fflush(stdout);

    const int lines = std::atoi(member(config, "lines").c_str());
    for (int i = 0; i < lines; ++i)
        std::printf("line %d\n", i);
    if (mode == "stderr")
        std::fprintf(stderr, "to stderr\r\nno newline at end");
    if (mode == "long") {
        // More than the line limit without a line feed, then the end of the line later.
        std::printf("%s", std::string(70000, 'x').c_str());
        std::fflush(stdout);
        ::usleep(200'000);
        std::printf("tail\n");
    }
    if (mode == "flood") {
        // Many long lines at once, more than a socket buffer holds.
        const std::string line(static_cast<size_t>(std::atoi(member(config, "width").c_str())), 'f');
        const int count = std::atoi(member(config, "count").c_str());
        for (int i = 0; i < count; ++i)
            std::printf("%d %s\n", i, line.c_str());
        std::printf("flood done\n");
    }
    if (mode == "badutf8")
        std::printf("bad \xff\xfe end\n");
    std::fflush(stdout);
    std::fflush(stderr);

    if (mode == "exit")
        return std::atoi(member(config, "code").c_str());
    if (mode == "forkkeep") {
        // A child that keeps the output pipes open after the core has ended.
        if (::fork() == 0) {
            ::usleep(1'500'000);
            std::printf("late line\n");
            std::fflush(stdout);
            std::_Exit(0);
        }
        return 0;
    }
    for (;;)
        ::pause();
}
