#include "wifi_share/share_http_daemon.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <cerrno>

#include "platform/os_error.h"
#include "wifi_share/share_request_handler.h"

namespace halvex {

namespace {

// Per-request state, created when the request line arrives and freed when the request
// is done.
struct RequestContext {
    std::string target;  // the request target exactly as sent
    bool headers_seen = false;
    bool answered = false;
};

// Called with the raw request target before the library decodes anything, so the handler
// applies its own decoding exactly once.
void* on_request_line(void* /*cls*/, const char* uri, MHD_Connection* /*connection*/) {
    return std::make_unique<RequestContext>(RequestContext{uri != nullptr ? uri : "", false, false})
        .release();
}

void on_request_done(void* /*cls*/, MHD_Connection* /*connection*/, void** request_cls,
                     MHD_RequestTerminationCode /*code*/) {
    std::unique_ptr<RequestContext> owned(static_cast<RequestContext*>(*request_cls));
    *request_cls = nullptr;
}

MHD_Result collect_header(void* cls, MHD_ValueKind /*kind*/, const char* key, size_t key_size,
                          const char* value, size_t value_size) {
    auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(cls);
    headers->emplace_back(std::string(key, key_size),
                          value != nullptr ? std::string(value, value_size) : std::string());
    return MHD_YES;
}

MHD_Response* to_mhd_response(ShareResponse& answer) {
    MHD_Response* response = nullptr;
    if (auto* text = std::get_if<std::string>(&answer.body)) {
        response =
            MHD_create_response_from_buffer(text->size(), text->data(), MHD_RESPMEM_MUST_COPY);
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

MHD_Result on_request(void* cls, MHD_Connection* connection, const char* /*url*/,
                      const char* /*method*/, const char* /*version*/, const char* /*upload_data*/,
                      size_t* upload_data_size, void** request_cls) {
    auto* request = static_cast<RequestContext*>(*request_cls);
    if (request == nullptr) return MHD_NO;
    // The library calls once when the headers are in, then for each piece of a request
    // body, then once more with nothing. Answering only at that last call lets it keep the
    // connection open for the next request; a body is read and dropped.
    if (!request->headers_seen || *upload_data_size != 0) {
        request->headers_seen = true;
        *upload_data_size = 0;
        return MHD_YES;
    }
    if (request->answered) return MHD_YES;
    request->answered = true;

    const auto* config = static_cast<const ShareHttpConfig*>(cls);
    ShareRequest share_request{request->target, {}};
    MHD_get_connection_values_n(connection, MHD_HEADER_KIND, collect_header,
                                &share_request.headers);
    ShareResponse answer = handle_share_request(share_request, config->output_dir, config->token);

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

}  // namespace

void ShareHttpDaemon::DaemonStopper::operator()(MHD_Daemon* daemon) const {
    MHD_stop_daemon(daemon);
}

Result<ShareHttpDaemon> ShareHttpDaemon::start(ShareHttpConfig config) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(config.port);
    if (::inet_pton(AF_INET, config.host.c_str(), &address.sin_addr) != 1) {
        return Error{"Not an IPv4 address: " + config.host};
    }

    ShareHttpDaemon server;
    server.config_ = std::make_unique<ShareHttpConfig>(std::move(config));
    const unsigned flags =
        MHD_USE_AUTO | MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD;
    const auto timeout = static_cast<unsigned>(server.config_->idle_timeout.count());
    errno = 0;
    MHD_Daemon* daemon = MHD_start_daemon(
        flags, server.config_->port, nullptr, nullptr, &on_request, server.config_.get(),
        MHD_OPTION_SOCK_ADDR, reinterpret_cast<const sockaddr*>(&address),
        MHD_OPTION_LISTENING_ADDRESS_REUSE, 1u, MHD_OPTION_CONNECTION_TIMEOUT, timeout,
        MHD_OPTION_URI_LOG_CALLBACK, &on_request_line, nullptr, MHD_OPTION_NOTIFY_COMPLETED,
        &on_request_done, nullptr, MHD_OPTION_END);
    if (daemon == nullptr) {
        const int code = errno;
        return Error{"Could not listen on " + server.config_->host + ":" +
                     std::to_string(server.config_->port) +
                     (code != 0 ? ": " + os_error_text(code) : std::string())};
    }
    server.daemon_.reset(daemon);
    return server;
}

}  // namespace halvex
