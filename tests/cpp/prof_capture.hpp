#pragma once
// What the profiler reports, captured for tests: prof_report writes to stdout.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "prof/prof.hpp"

namespace kelvane::test {

// What prof_report prints for the calling thread.
inline std::string report_text() {
    std::fflush(stdout);
    char path[] = "/tmp/kelvane_prof_XXXXXX";
    const int fd = mkstemp(path);
    const int saved = dup(1);
    dup2(fd, 1);
    kelvane::prof::prof_report();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string out;
    FILE* f = std::fopen(path, "rb");
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    close(fd);
    unlink(path);
    return out;
}

// Runs f on a fresh thread (empty profiler data) and returns that thread's report.
template <class F>
std::string on_fresh_thread(F f) {
    std::string out;
    std::thread t([&] {
        f();
        out = report_text();
    });
    t.join();
    return out;
}

}  // namespace kelvane::test
