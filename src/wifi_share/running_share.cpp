// SPDX-License-Identifier: GPL-3.0-or-later
#include "wifi_share/running_share.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "platform/os_error.h"
#include "wifi_share/header_deadlines.h"
#include "wifi_share/share_request_handler.h"

namespace halvex {

struct RunningShare::Context {
    Context(std::filesystem::path dir, std::string share_token, std::uint16_t share_port,
            const ShareLimits& limits)
        : output_dir(std::move(dir)),
          token(std::move(share_token)),
          port(share_port),
          deadlines(limits.header_deadline),
          gate(token, limits.wrong_tokens) {}

    std::filesystem::path output_dir;
    std::string token;
    std::uint16_t port = 0;
    HeaderDeadlines deadlines;
    TokenGate gate;
};

namespace {

// Per-request state, created when the request line arrives and freed when the request
// is done.
struct RequestContext {
    std::string target;  // the request target exactly as sent
    bool headers_seen = false;
    bool answered = false;
};

HeaderDeadlines::Connection* watched_connection(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info != nullptr ? static_cast<HeaderDeadlines::Connection*>(info->socket_context)
                           : nullptr;
}

void on_connection(void* cls, MHD_Connection* connection, void** socket_context,
                   MHD_ConnectionNotificationCode code) {
    auto& deadlines = *static_cast<HeaderDeadlines*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        *socket_context = info != nullptr ? deadlines.opened(info->connect_fd) : nullptr;
    } else {
        deadlines.closed(static_cast<HeaderDeadlines::Connection*>(*socket_context));
        *socket_context = nullptr;
    }
}

// Called with the raw request target before the library decodes anything, so the handler
// applies its own decoding exactly once.
void* on_request_line(void* /*cls*/, const char* uri, MHD_Connection* /*connection*/) {
    return std::make_unique<RequestContext>(RequestContext{uri != nullptr ? uri : "", false, false})
        .release();
}

void on_request_done(void* cls, MHD_Connection* connection, void** request_cls,
                     MHD_RequestTerminationCode /*code*/) {
    std::unique_ptr<RequestContext> owned(static_cast<RequestContext*>(*request_cls));
    *request_cls = nullptr;
    static_cast<HeaderDeadlines*>(cls)->request_done(watched_connection(connection));
}

MHD_Result collect_header(void* cls, MHD_ValueKind /*kind*/, const char* key, size_t key_size,
                          const char* value, size_t value_size) {
    auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(cls);
    headers->emplace_back(std::string(key, key_size),
                          value != nullptr ? std::string(value, value_size) : std::string());
    return MHD_YES;
}

// The buffer through which a zip archive is sent: large enough that each send carries
// plenty, small enough that many downloads at once stay cheap.
constexpr std::size_t kZipSendBuffer = 256 * 1024;

ssize_t read_zip(void* cls, std::uint64_t position, char* buffer, size_t max) {
    auto& stream = *static_cast<ZipArchiveStream*>(cls);
    Result<std::size_t> n = stream.read(position, {reinterpret_cast<std::uint8_t*>(buffer), max});
    // A file that cannot be read ends the connection: the client sees a short download
    // and can resume it, rather than an archive with invented bytes.
    if (!n || *n == 0) return MHD_CONTENT_READER_END_WITH_ERROR;
    return static_cast<ssize_t>(*n);
}

void free_zip(void* cls) {
    std::unique_ptr<ZipArchiveStream> owned(static_cast<ZipArchiveStream*>(cls));
}

MHD_Response* to_mhd_response(ShareResponse& answer) {
    MHD_Response* response = nullptr;
    if (auto* text = std::get_if<std::string>(&answer.body)) {
        response =
            MHD_create_response_from_buffer(text->size(), text->data(), MHD_RESPMEM_MUST_COPY);
    } else if (auto* zip = std::get_if<ZipArchiveStream>(&answer.body)) {
        auto stream = std::make_unique<ZipArchiveStream>(std::move(*zip));
        const std::uint64_t length = stream->length();
        response = MHD_create_response_from_callback(length, kZipSendBuffer, &read_zip,
                                                     stream.get(), &free_zip);
        // The response now owns the stream and frees it when it is done or abandoned.
        if (response != nullptr) stream.release();
    } else {
        FileBody& file = std::get<FileBody>(answer.body);
        response =
            MHD_create_response_from_fd_at_offset64(file.length, file.file.fd(), file.offset);
        // The response now owns the descriptor and closes it when it is done or abandoned.
        if (response != nullptr) file.file.release();
    }
    if (response == nullptr) return nullptr;
    for (const auto& [name, value] : answer.headers) {
        if (MHD_add_response_header(response, name.c_str(), value.c_str()) != MHD_YES) {
            MHD_destroy_response(response);
            return nullptr;
        }
    }
    return response;
}

// The client's address as text ("10.0.0.7"); empty when the library cannot tell.
std::string client_address(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (info == nullptr || info->client_addr == nullptr) return {};
    char text[INET6_ADDRSTRLEN] = {};
    const sockaddr* address = info->client_addr;
    if (address->sa_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text,
                    sizeof text);
    } else if (address->sa_family == AF_INET6) {
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
                    sizeof text);
    }
    return text;
}

// The answer to a request the token gate stops: 403 for a missing or wrong token, 429 with
// the seconds to wait while the address is locked out or guessing is spent in total.
ShareResponse refusal(TokenGate::Verdict verdict, std::chrono::milliseconds wait) {
    if (verdict == TokenGate::Verdict::Forbidden) {
        return {403, {{"Content-Type", "text/plain; charset=UTF-8"}}, std::string("Forbidden")};
    }
    const auto seconds =
        std::max<std::int64_t>(1, std::chrono::ceil<std::chrono::seconds>(wait).count());
    return {
        429,
        {{"Content-Type", "text/plain; charset=UTF-8"}, {"Retry-After", std::to_string(seconds)}},
        std::string("Too Many Requests")};
}

MHD_Result on_request(void* cls, MHD_Connection* connection, const char* /*url*/,
                      const char* /*method*/, const char* /*version*/, const char* /*upload_data*/,
                      size_t* upload_data_size, void** request_cls) {
    auto* request = static_cast<RequestContext*>(*request_cls);
    if (request == nullptr) return MHD_NO;
    auto& context = *static_cast<RunningShare::Context*>(cls);
    // The library calls once when the headers are in, then for each piece of a request
    // body, then once more with nothing. Answering only at that last call lets it keep the
    // connection open for the next request; a body is read and dropped.
    if (!request->headers_seen) {
        request->headers_seen = true;
        context.deadlines.headers_complete(watched_connection(connection));
        *upload_data_size = 0;
        return MHD_YES;
    }
    if (*upload_data_size != 0) {
        *upload_data_size = 0;
        return MHD_YES;
    }
    if (request->answered) return MHD_YES;
    request->answered = true;

    ShareRequest share_request{request->target, {}};
    MHD_get_connection_values_n(connection, MHD_HEADER_KIND, collect_header,
                                &share_request.headers);
    const std::string client = client_address(connection);
    const TokenGate::Verdict verdict =
        context.gate.admit(client, presented_token(query_of(share_request.target)));
    ShareResponse answer =
        verdict == TokenGate::Verdict::Pass
            ? handle_share_request(share_request, context.output_dir, context.token)
            : refusal(verdict, context.gate.retry_after(client));

    MHD_Response* response = to_mhd_response(answer);
    if (response == nullptr) {
        ShareResponse failure{
            500, {{"Content-Type", "text/plain; charset=UTF-8"}}, std::string("Server Error")};
        response = to_mhd_response(failure);
        answer.status = 500;
        if (response == nullptr) return MHD_NO;
    }
    const MHD_Result queued =
        MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
    MHD_destroy_response(response);
    return queued;
}

// Identifies the socket behind a descriptor for as long as it is open.
bool same_socket(int fd, const struct stat& known) {
    struct stat now {};
    return ::fstat(fd, &now) == 0 && now.st_dev == known.st_dev && now.st_ino == known.st_ino;
}

}  // namespace

ListenAttempt listen_tcp(const in_addr& address, std::uint16_t port) {
    ListenAttempt attempt;
    attempt.socket = FileHandle(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    where.sin_addr = address;
    const int on = 1;
    if (!attempt.socket.is_open() ||
        ::setsockopt(attempt.socket.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(attempt.socket.fd(), reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 ||
        ::listen(attempt.socket.fd(), SOMAXCONN) != 0) {
        attempt.error = errno;
        attempt.socket = FileHandle();
    }
    return attempt;
}

void RunningShare::DaemonStopper::operator()(MHD_Daemon* daemon) const {
    MHD_stop_daemon(daemon);
}

RunningShare::RunningShare(RunningShare&&) noexcept = default;

RunningShare& RunningShare::operator=(RunningShare&& other) noexcept {
    if (this != &other) {
        // The daemon goes first: its callbacks use the context.
        daemon_.reset();
        context_ = std::move(other.context_);
        daemon_ = std::move(other.daemon_);
    }
    return *this;
}

RunningShare::~RunningShare() = default;

std::uint16_t RunningShare::port() const {
    return context_->port;
}

const std::string& RunningShare::token() const {
    return context_->token;
}

GuessingSummary RunningShare::guessing() const {
    return context_->gate.summary();
}

Result<RunningShare> RunningShare::start(FileHandle listener, std::filesystem::path output_dir,
                                         std::string token, const ShareLimits& limits) {
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    struct stat identity {};
    if (::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&bound), &length) != 0 ||
        ::fstat(listener.fd(), &identity) != 0) {
        return Error{"Could not start the share server: " + last_os_error_text()};
    }

    RunningShare share;
    share.context_ = std::make_unique<Context>(std::move(output_dir), std::move(token),
                                               ntohs(bound.sin_port), limits);
    Context* context = share.context_.get();
    const unsigned flags =
        MHD_USE_AUTO | MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD;
    errno = 0;
    MHD_Daemon* daemon = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &on_request, context, MHD_OPTION_LISTEN_SOCKET, listener.fd(),
        MHD_OPTION_CONNECTION_LIMIT, limits.connections, MHD_OPTION_PER_IP_CONNECTION_LIMIT,
        limits.per_address, MHD_OPTION_CONNECTION_TIMEOUT,
        static_cast<unsigned>(limits.idle_timeout.count()), MHD_OPTION_NOTIFY_CONNECTION,
        &on_connection, &context->deadlines, MHD_OPTION_URI_LOG_CALLBACK, &on_request_line, nullptr,
        MHD_OPTION_NOTIFY_COMPLETED, &on_request_done, &context->deadlines, MHD_OPTION_END);
    if (daemon == nullptr) {
        const int code = errno;
        // The library closes a socket it was given on some of its failure paths and not on
        // others: the descriptor is closed here only if it still is this socket.
        if (!same_socket(listener.fd(), identity)) listener.release();
        return Error{"Could not start the share server" +
                     (code != 0 ? ": " + os_error_text(code) : std::string())};
    }
    // The daemon closes the listening socket when it stops.
    listener.release();
    share.daemon_.reset(daemon);
    return share;
}

}  // namespace halvex
