// SPDX-License-Identifier: GPL-3.0-or-later
// The least work an extraction can do to write its output: read the recording once in
// 4 MiB blocks and write its bytes into COUNT files of SIZE bytes each, fsync-ing each
// file. `make bench` compares the extractor against it.
//
// Usage: minimal_writer RECORDING OUTPUT_DIR COUNT SIZE

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: minimal_writer RECORDING OUTPUT_DIR COUNT SIZE\n");
        return 2;
    }
    const int in = ::open(argv[1], O_RDONLY);
    if (in < 0) return 1;
    const std::string dir = argv[2];
    const unsigned long count = std::strtoul(argv[3], nullptr, 10);
    const unsigned long long size = std::strtoull(argv[4], nullptr, 10);
    constexpr std::size_t kBlock = 4 * 1024 * 1024;
    auto block = std::make_unique<char[]>(kBlock);

    unsigned long file = 0;
    unsigned long long left = 0;
    int out = -1;
    for (;;) {
        const ssize_t n = ::read(in, block.get(), kBlock);
        if (n <= 0) break;
        ssize_t at = 0;
        while (at < n && file <= count) {
            if (left == 0) {
                if (out >= 0) {
                    ::fsync(out);
                    ::close(out);
                    out = -1;
                }
                if (file == count) break;
                const std::string path = dir + "/file" + std::to_string(file++);
                out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (out < 0) return 1;
                left = size;
            }
            const std::size_t take = static_cast<std::size_t>(
                std::min<unsigned long long>(left, static_cast<unsigned long long>(n - at)));
            if (::write(out, block.get() + at, take) != static_cast<ssize_t>(take)) return 1;
            at += static_cast<ssize_t>(take);
            left -= take;
        }
    }
    if (out >= 0) {
        ::fsync(out);
        ::close(out);
    }
    ::close(in);
    return 0;
}
