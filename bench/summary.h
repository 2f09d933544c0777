#pragma once

#include <cstdio>
#include <cstdlib>

// Appends one side-by-side figure to the file named by VELMORA_BENCH_SUMMARY, from which
// bench/run prints its closing table; without it the benchmark prints only its own table.
inline void summary(const char* benchmark, const char* what, double velmora, double baseline,
                    const char* unit)
{
    const char* path = std::getenv("VELMORA_BENCH_SUMMARY");
    if (!path)
        return;
    if (FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%s\t%s\t%.3f\t%.3f\t%s\n", benchmark, what, velmora, baseline, unit);
        std::fclose(file);
    }
}
