/*
 * Adds up wall time and call counts per named section, separately for each thread, and prints them
 * as a table. prof_start and prof_end look the name up in the calling thread's data, creating the
 * section on first use, and the end adds the time since the start. A depth counter shared by the
 * thread's sections runs the wall clock from the outermost start to the end that brings it back to
 * zero. The data is thread-local, so a section must end on the thread that started it.
 */
#include "prof/prof.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kelvane::prof {
namespace {

using Nanos = std::uint64_t;

Nanos now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<Nanos>(ts.tv_sec) * 1000000000u + static_cast<Nanos>(ts.tv_nsec);
}

// Times are unsigned, so subtracting a later `from` would wrap to a huge value; this gives 0
// instead.
Nanos elapsed(Nanos from, Nanos to) { return to > from ? to - from : 0; }

struct Section {
    std::string name;
    Nanos open_start = 0;
    bool open = false;
    Nanos total = 0;
    std::uint64_t calls = 0;
};

// Per-thread data.  Sections are looked up by name text; a small cache keyed by the name's address
// skips the hashing for the static names of the call sites.
struct ProfileData {
    Nanos wall_total = 0;
    Nanos wall_start = 0;
    bool wall_running = false;
    std::uint32_t depth = 0;
    std::vector<std::unique_ptr<Section>> sections;  // in order of first use
    std::unordered_map<std::string_view, Section*> by_name;

    static constexpr std::size_t k_cache_size = 256;  // power of two
    struct CacheSlot {
        const char* key = nullptr;
        Section* section = nullptr;
    };
    CacheSlot cache[k_cache_size];

    Section* find(const char* name) {
        // Drops the low three address bits and uses the next eight, so 0x1000 and 0x1800 both map
        // to slot 0. The later name then replaces the earlier one, which costs a map lookup but
        // not a wrong section, because the full pointer is compared.
        std::size_t h = (reinterpret_cast<std::uintptr_t>(name) >> 3) & (k_cache_size - 1);
        CacheSlot& slot = cache[h];
        if (slot.key == name) return slot.section;
        std::string_view key(name);
        auto it = by_name.find(key);
        Section* s;
        if (it != by_name.end()) {
            s = it->second;
        } else {
            auto owned = std::make_unique<Section>();
            owned->name.assign(key);
            s = owned.get();
            sections.push_back(std::move(owned));
            // The key views the section's own string; the unique_ptr keeps the section in place
            // while the vector grows, so the view stays valid.
            by_name.emplace(std::string_view(s->name), s);
        }
        slot.key = name;
        slot.section = s;
        return s;
    }
};

thread_local std::unique_ptr<ProfileData> t_prof;

ProfileData& data() {
    if (!t_prof) t_prof = std::make_unique<ProfileData>();
    return *t_prof;
}

}  // namespace

void prof_start(const char* name) {
    ProfileData& d = data();
    Section* s = d.find(name);
    Nanos t = now_ns();
    if (d.depth == 0) {
        d.wall_start = t;
        d.wall_running = true;
    }
    ++d.depth;
    s->open_start = t;  // an already open start under this name is overwritten
    s->open = true;
}

void prof_end(const char* name) {
    ProfileData& d = data();
    Section* s = d.find(name);
    Nanos t = now_ns();
    if (s->open) {
        s->open = false;
        s->total += elapsed(s->open_start, t);
        s->calls += 1;
    }
    // An end without a start leaves the depth at 0 instead of wrapping.
    if (d.depth > 0) --d.depth;
    if (d.depth == 0 && d.wall_running) {
        d.wall_total += elapsed(d.wall_start, t);
        d.wall_running = false;
    }
}

void prof_report() {
    ProfileData& d = data();
    std::vector<const Section*> rows;
    for (const auto& s : d.sections)
        if (s->calls > 0) rows.push_back(s.get());
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Section* a, const Section* b) { return a->total > b->total; });

    Nanos wall = d.wall_total;
    // Inside an open section the running time is added for this print only; wall_total is
    // unchanged, so the closing end doesn't count it twice.
    if (d.depth != 0 && d.wall_running) wall += elapsed(d.wall_start, now_ns());
    // 1500000000 ns gives 1 + 0.5 = 1.5 s; a section of 375000000 ns in 3 calls then shows
    // 375.0ms, 25.0% and an average of 125.000ms.
    const double wall_s = static_cast<double>(wall / 1000000000u) + static_cast<double>(wall % 1000000000u) / 1e9;
    const double wall_ms = 1000.0 * wall_s;

    std::string out = "\n=== PROFILING SUMMARY ===\n";
    char line[512];
    for (const Section* s : rows) {
        const char* shown = s->name.c_str();
        if (std::strncmp(shown, "kelvane::", 9) == 0) shown += 9;
        const double t_s = static_cast<double>(s->total / 1000000000u) + static_cast<double>(s->total % 1000000000u) / 1e9;
        const double total_ms = 1000.0 * t_s;
        const double percent = wall_ms > 0 ? 100.0 * t_s / wall_s : 0.0;
        const double avg_ms = 1000.0 * t_s / static_cast<double>(s->calls);
        std::snprintf(line, sizeof line, "%60s: %8.1fms (%5.1f%%) %6llu calls, avg %.3fms\n", shown, total_ms,
                      percent, static_cast<unsigned long long>(s->calls), avg_ms);
        out += line;
    }
    std::snprintf(line, sizeof line, "%60s: %8.1fms\n", "WALL", wall_ms);
    out += line;
    out += "===========================\n\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

}  // namespace kelvane::prof
