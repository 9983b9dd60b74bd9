// Test helper started by the process tests.
//   testhelper exit N        exit with status N
//   testhelper echo          copy standard input to standard output
//   testhelper args          print each argument on a line of its own, as <arg>
//   testhelper env           print the environment, one entry a line
//   testhelper env NAME      print the value of NAME, or nothing
//   testhelper pwd           print the working folder
//   testhelper sleep MS      sleep MS milliseconds, then exit 0
//   testhelper stderr TEXT   write TEXT and a newline to standard error
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

extern char** environ;

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string cmd = argv[1];
    if (cmd == "exit" && argc > 2) return std::atoi(argv[2]);
    if (cmd == "echo") {
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) std::fwrite(buf, 1, n, stdout);
        return 0;
    }
    if (cmd == "args") {
        for (int i = 2; i < argc; i++) std::printf("<%s>\n", argv[i]);
        return 0;
    }
    if (cmd == "env") {
        if (argc > 2) {
            if (const char* v = std::getenv(argv[2])) std::printf("%s\n", v);
            return 0;
        }
        for (char** e = environ; *e; e++) std::printf("%s\n", *e);
        return 0;
    }
    if (cmd == "pwd") {
        std::printf("%s\n", std::filesystem::current_path().string().c_str());
        return 0;
    }
    if (cmd == "sleep" && argc > 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
        return 0;
    }
    if (cmd == "stderr" && argc > 2) {
        std::fprintf(stderr, "%s\n", argv[2]);
        return 0;
    }
    return 2;
}
