#pragma once
// Always-on per-thread wall-clock profiler.  Sections are named by the full path of the timed
// function ("kelvane::geo::shape::polyline::trim_polyline_angular_ends"); names must be static text.

namespace kelvane::prof {

void prof_start(const char* name);
void prof_end(const char* name);
// Prints the calling thread's summary to standard output; the data stay as they are.
void prof_report();

// Opens a section for the lifetime of the scope; closes it on every exit path.
class ProfScope {
public:
    explicit ProfScope(const char* name) : name_(name) { prof_start(name_); }
    ~ProfScope() { prof_end(name_); }
    ProfScope(const ProfScope&) = delete;
    ProfScope& operator=(const ProfScope&) = delete;

private:
    const char* name_;
};

}  // namespace kelvane::prof

#define KELVANE_PROF_CAT2(a, b) a##b
#define KELVANE_PROF_CAT(a, b) KELVANE_PROF_CAT2(a, b)
// Times the enclosing scope under the given static name.
#define KELVANE_PROFILE(name) ::kelvane::prof::ProfScope KELVANE_PROF_CAT(kelvane_prof_scope_, __LINE__)(name)
