// bench-download-fetch URL FILE: one CopyURLToFile in a process of its own, so that the
// benchmark can read the peak memory of a download and nothing else. Prints the seconds the
// call took, as `curl -w %{time_total}` does.

#include "download/download.h"

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench-download-fetch URL FILE\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const download::CopyResult result =
        download::CopyURLToFile(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
    std::printf("%f",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!result.ok) {
        std::fprintf(stderr, "%ld %s\n", result.code, qPrintable(result.description));
    }
    return result.ok ? 0 : 1;
}
