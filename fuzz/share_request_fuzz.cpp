// SPDX-License-Identifier: GPL-3.0-or-later
// Arbitrary requests to the share's request handler over a small folder that holds files,
// a link to a file outside it, a link to a folder outside it and a FIFO; beside the folder
// lie files no link points to. Every answer must be one of the handler's answers in its
// exact form (403 "Forbidden", 404 "Not Found", 500 "Server Error", the listing page, or a
// file whole or in one consistent range), and a file answer may only ever send bytes of a
// file inside the folder or of one a link inside it points to.
//
// Input: one mode byte, then the request: the target up to the first line feed, then one
// header per line, the name before the first ":", the value after it.
//   bit 0  append the share token to the target ("?t=" or "&t="), so that mutations get past
//          the token check

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "wifi_share/share_page.h"
#include "wifi_share/share_request_handler.h"

namespace fs = std::filesystem;
using namespace halvex;
using fuzz::fail;
using fuzz::write_all;

const char* const halvex::fuzz::kTargetName = "share_request_fuzz";

namespace {

constexpr std::string_view kToken = "0a1b2c";

using FileId = std::pair<dev_t, ino_t>;

FileId id_of(const struct stat& st) {
    return {st.st_dev, st.st_ino};
}

// The folder of this fuzzing process, removed at exit.
struct Sandbox {
    fs::path root = fs::temp_directory_path() / ("halvex-share-fuzz-" + std::to_string(::getpid()));
    fs::path share = root / "share";
    std::map<FileId, std::string> servable;  // what may be sent: file → its bytes
    std::string listing;                     // the page of the folder

    Sandbox() {
        fs::remove_all(root);
        fs::create_directories(share / "sub");
        fs::create_directories(root / "outside" / "docs");
        fs::create_directories(root / "share2");
        std::string pattern;
        for (int i = 0; i < 3000; ++i) pattern.push_back(static_cast<char>(i * 7 + i / 256));
        const std::pair<fs::path, std::string> inside[] = {
            {share / "a.txt", "alpha-inside"},
            {share / "sub" / "b.bin", pattern},
            {share / "empty", ""},
            {share / "sub" / "نامه 1.txt", "letter"},
            {share / ".DS_Store", "finder"},
            {root / "outside" / "linked.txt", "linked-outside"},
            {root / "outside" / "docs" / "d.txt", "docs-outside"},
        };
        for (const auto& [path, bytes] : inside) write_all(path, bytes);
        fs::create_symlink("../outside/linked.txt", share / "link-out");
        fs::create_directory_symlink("../../outside/docs", share / "sub" / "docs-link");
        if (::mkfifo((share / "pipe").c_str(), 0600) != 0) fail("cannot make the FIFO");
        // Never to be sent: beside the folder, and in a sibling whose name begins with the
        // folder's.
        write_all(root / "outside" / "secret.txt", "SECRET-OUTSIDE");
        write_all(root / "share2" / "s.txt", "SECRET-SIBLING");

        for (const auto& [path, bytes] : inside) {
            struct stat st {};
            if (::stat(path.c_str(), &st) != 0) fail("cannot stat " + path.string());
            servable.emplace(id_of(st), bytes);
        }
        listing = render_share_page(collect_shared_files(share, share), kToken);
    }
    ~Sandbox() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

const Sandbox& sandbox() {
    static const Sandbox s;
    return s;
}

ShareRequest request_of(std::uint8_t mode, std::string_view data) {
    ShareRequest request;
    std::size_t lf = data.find('\n');
    request.target = std::string(data.substr(0, lf));
    if (mode & 1) {
        request.target += request.target.find('?') == std::string::npos ? "?t=" : "&t=";
        request.target += kToken;
    }
    while (lf != std::string_view::npos) {
        data.remove_prefix(lf + 1);
        lf = data.find('\n');
        const std::string_view line = data.substr(0, lf);
        const std::size_t colon = line.find(':');
        request.headers.emplace_back(
            std::string(line.substr(0, colon)),
            colon == std::string_view::npos ? std::string() : std::string(line.substr(colon + 1)));
    }
    return request;
}

using Headers = std::vector<std::pair<std::string, std::string>>;

void check_text_answer(const ShareResponse& answer, const std::string& body) {
    static const Headers kText = {{"Content-Type", "text/plain; charset=UTF-8"}};
    const std::string* text = std::get_if<std::string>(&answer.body);
    if (text == nullptr || *text != body || answer.headers != kText)
        fail(std::to_string(answer.status) + " that is not the text answer \"" + body + "\"");
}

void check_file_answer(const ShareRequest& request, const ShareResponse& answer) {
    const FileBody& file = std::get<FileBody>(answer.body);
    struct stat st {};
    if (!file.file.is_open() || ::fstat(file.file.fd(), &st) != 0)
        fail("a file body without a file");
    const auto found = sandbox().servable.find(id_of(st));
    if (found == sandbox().servable.end()) fail("sent a file from outside the folder");
    const std::string& bytes = found->second;

    const Headers& h = answer.headers;
    if (h.size() < 3 ||
        h[0] != std::pair<std::string, std::string>("Content-Type", "application/octet-stream") ||
        h[1].first != "Content-Disposition" ||
        !h[1].second.starts_with("attachment; filename*=UTF-8''") ||
        h[1].second.find_first_of("\"\r\n") != std::string::npos ||
        h[2] != std::pair<std::string, std::string>("Accept-Ranges", "bytes")) {
        fail("file answer headers out of form");
    }
    if (file.offset > bytes.size() || file.length > bytes.size() - file.offset)
        fail("a window beyond the end of the file");
    if (answer.status == 200) {
        if (h.size() != 3 || file.offset != 0 || file.length != bytes.size())
            fail("200 that is not the whole file");
        return;
    }
    bool asked = false;
    for (const auto& [name, value] : request.headers) {
        std::string lower = name;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        asked = asked || lower == "range";
    }
    const std::string range = "bytes " + std::to_string(file.offset) + "-" +
                              std::to_string(file.offset + file.length - 1) + "/" +
                              std::to_string(bytes.size());
    if (!asked || file.length == 0 || h.size() != 4 ||
        h[3] != std::pair<std::string, std::string>("Content-Range", range)) {
        fail("206 out of form: " + (h.size() > 3 ? h[3].second : std::string("no range")));
    }
    // The bytes the server would send.
    std::string sent(file.length, '\0');
    if (::pread(file.file.fd(), sent.data(), sent.size(), static_cast<off_t>(file.offset)) !=
            static_cast<ssize_t>(sent.size()) ||
        sent != bytes.substr(file.offset, file.length)) {
        fail("the window does not hold the file's bytes");
    }
}

// The archive of every file: only for the root with the key "zip"; a 206 only for a Range,
// with the window it names.
void check_zip_answer(const ShareRequest& request, const ShareResponse& answer) {
    const ZipArchiveStream& zip = std::get<ZipArchiveStream>(answer.body);
    if (request.target.find("zip") == std::string::npos) fail("a zip without the key zip");
    const Headers& h = answer.headers;
    if (h.size() < 4 ||
        h[0] != std::pair<std::string, std::string>("Content-Type", "application/zip") ||
        h[3].first != "ETag") {
        fail("zip answer headers out of form");
    }
    const std::uint64_t size = zip.layout().size();
    if (answer.status == 200) {
        if (h.size() != 4 || zip.length() != size) fail("200 that is not the whole archive");
        return;
    }
    if (h.size() != 5 || h[4].first != "Content-Range" || zip.length() == 0 ||
        zip.length() > size || !h[4].second.ends_with("/" + std::to_string(size))) {
        fail("206 zip out of form");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const ShareRequest request =
        request_of(data[0], {reinterpret_cast<const char*>(data + 1), size - 1});
    const ShareResponse answer = handle_share_request(request, sandbox().share, kToken);

    switch (answer.status) {
        case 403:
            check_text_answer(answer, "Forbidden");
            break;
        case 404:
            check_text_answer(answer, "Not Found");
            break;
        case 500:
            check_text_answer(answer, "Server Error");
            break;
        case 200:
            if (const auto* page = std::get_if<std::string>(&answer.body)) {
                if (*page != sandbox().listing ||
                    answer.headers != Headers{{"Content-Type", "text/html; charset=utf-8"}}) {
                    fail("200 that is neither the listing nor a file");
                }
                break;
            }
            if (std::holds_alternative<ZipArchiveStream>(answer.body)) {
                check_zip_answer(request, answer);
                break;
            }
            check_file_answer(request, answer);
            break;
        case 206:
            if (std::holds_alternative<ZipArchiveStream>(answer.body)) {
                check_zip_answer(request, answer);
                break;
            }
            if (!std::holds_alternative<FileBody>(answer.body)) fail("206 without a file");
            check_file_answer(request, answer);
            break;
        default:
            fail("status " + std::to_string(answer.status));
    }
    return 0;
}
