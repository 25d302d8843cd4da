// bench-download-fetch URL FILE: one CopyURLToFile in a process of its own, so that the
// benchmark can read the peak memory of a download and nothing else.

#include "download/download.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench-download-fetch URL FILE\n");
        return 2;
    }
    const download::Result result =
        download::CopyURLToFile(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
    if (!result.ok)
        std::fprintf(stderr, "%ld %s\n", result.code, qPrintable(result.description));
    return result.ok ? 0 : 1;
}
