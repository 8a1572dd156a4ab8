// The studio's server: a door on the machine, kept narrow. It listens on
// 127.0.0.1 only, lets in only requests that carry the session's token (or
// its cookie) and name this server's own address, serves the page built into
// the program and routes the API to the session and the renders.
#include "tools/studio/studio.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "host/utf8_path.h"
#include "tools/studio/assets.h"
#include "tools/studio/http.h"
#include "tools/studio/renders.h"
#include "tools/studio/session.h"
#include "tools/system.h"
#include "tools/tool_error.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace tolvane::tools {

using namespace studio_http;

namespace {

// Why 127.0.0.1:`port` cannot be listened on, asked of the system directly:
// the HTTP library does not say, and Windows keeps socket errors out of errno.
std::string bind_refusal(int port) {
    const socket_t fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr *>(&at), sizeof at) == 0;
#ifdef _WIN32
    const int error = bound ? 0 : WSAGetLastError();
    closesocket(fd);
    const bool in_use = error == WSAEADDRINUSE, kept = error == WSAEACCES;
#else
    const int error = bound ? 0 : errno;
    ::close(fd);
    const bool in_use = error == EADDRINUSE, kept = error == EACCES;
#endif
    if (in_use) {
        return "the port is in use (another program, or another studio, listens there); "
               "choose another with --port, or leave it out for a free one";
    }
    if (kept) {
        return "the system keeps this port from programs; choose another with --port";
    }
    return error != 0 ? "socket error " + std::to_string(error) : "the port refused the server";
}

constexpr size_t MAX_BODY = 64 * 1024;
// The session cookie's name carries the port: cookies belong to 127.0.0.1
// whatever the port, and two studios must not overwrite each other's.
const char *const COOKIE_PREFIX = "tolvane_token_";

const char *const TOKEN_PAGE =
    "<!doctype html><html lang=\"en\"><meta charset=\"utf-8\"><title>tolvane studio</title>"
    "<body style=\"font:15px system-ui,sans-serif;background:#15171c;color:#e3e6ee;padding:2em\">"
    "<h1 style=\"font-size:18px\">This studio needs its session token</h1>"
    "<p>Open the address that <code>tolvane studio</code> printed in its terminal, the one "
    "ending in <code>?token=...</code>. A studio started again since this page was opened "
    "has a new address.</p></body></html>";

// 32 hex digits from the system's random source: the key to the session.
std::string random_token() {
    unsigned char bytes[16];
    sys::random_bytes(bytes, sizeof bytes);
    std::string token;
    for (unsigned char byte : bytes) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", byte);
        token += pair;
    }
    return token;
}

// Compares in a time that does not depend on where the texts differ.
bool same_secret(const std::string &given, const std::string &secret) {
    unsigned char differ = given.size() != secret.size();
    for (size_t i = 0; i < secret.size(); ++i) {
        differ |= static_cast<unsigned char>(secret[i] ^ (i < given.size() ? given[i] : 0));
    }
    return differ == 0;
}

std::string content_type(const std::string &name) {
    const std::string extension = path_text(utf8_path(name).extension());
    if (extension == ".html") return "text/html; charset=utf-8";
    if (extension == ".css") return "text/css; charset=utf-8";
    if (extension == ".js" || extension == ".mjs") return "text/javascript; charset=utf-8";
    if (extension == ".svg") return "image/svg+xml";
    if (extension == ".png") return "image/png";
    if (extension == ".ico") return "image/x-icon";
    if (extension == ".wasm") return "application/wasm";
    return "application/octet-stream";
}

}  // namespace

int studio(const host::Provider &provider, const StudioOptions &options) {
    Renders renders(provider, options);
    Session session(provider, options.settings, renders.sources().front().info.samplerate);
    for (const std::string &report : session.reports()) {
        std::fprintf(stderr, "%s\n", report.c_str());
    }
    const std::string token = random_token();

    httplib::Server server;
    // Every connection has a thread: the page, its audio element and a
    // render in flight must not wait behind each other.
    server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    server.set_payload_max_length(MAX_BODY);
    // A page dragging a handle makes many small requests: on one connection.
    server.set_keep_alive_max_count(10000);
    // Headers and body leave as separate writes: without this, each answer
    // waits out the peer's delayed acknowledgement (40 ms on Linux).
    server.set_tcp_nodelay(true);
    // The library listens with a backlog of 5, which drops connections when
    // a page and its audio element open several at once: the socket is
    // listened on again with room for them (Linux takes the new backlog).
    int listening = -1;
    server.set_socket_options([&](socket_t fd) {
        listening = static_cast<int>(fd);
#ifndef _WIN32
        // On Windows this option would let another program take the port.
        const int yes = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
    });
    const int port = options.port == 0 ? server.bind_to_any_port("127.0.0.1")
                                       : (server.bind_to_port("127.0.0.1", options.port)
                                              ? options.port
                                              : -1);
    if (port < 0) {
        throw ToolError("cannot listen on 127.0.0.1:" + std::to_string(options.port) + ": " +
                        bind_refusal(options.port));
    }
    if (listening >= 0) {
        ::listen(listening, SOMAXCONN);
    }
    const std::string own[2] = {"127.0.0.1:" + std::to_string(port),
                                "localhost:" + std::to_string(port)};
    const std::string cookie = COOKIE_PREFIX + std::to_string(port);

    server.set_pre_routing_handler([&](const httplib::Request &req, httplib::Response &res) {
        using Handled = httplib::Server::HandlerResponse;
        // Only this server's own address: a page of another site that renames
        // itself to 127.0.0.1 (DNS rebinding) is refused.
        const std::string host = req.get_header_value("Host");
        if (host != own[0] && host != own[1]) {
            refuse(res, 403, "this server answers only to http://" + own[0]);
            return Handled::Handled;
        }
        if (req.has_header("Origin")) {
            const std::string origin = req.get_header_value("Origin");
            if (origin != "http://" + own[0] && origin != "http://" + own[1]) {
                refuse(res, 403, "requests from other sites are refused");
                return Handled::Handled;
            }
        }
        const bool by_query = req.has_param("token") &&
                              same_secret(req.get_param_value("token"), token);
        bool allowed = by_query || same_secret(req.get_header_value("X-Tolvane-Token"), token);
        const std::string cookies = req.get_header_value("Cookie");
        for (size_t at = 0; !allowed && at < cookies.size();) {
            const size_t end = std::min(cookies.find(';', at), cookies.size());
            std::string pair = cookies.substr(at, end - at);
            pair.erase(0, pair.find_first_not_of(' '));
            if (pair.rfind(cookie + "=", 0) == 0) {
                allowed = same_secret(pair.substr(cookie.size() + 1), token);
            }
            at = end + 1;
        }
        if (!allowed) {
            if (req.path.rfind("/api/", 0) != 0) {
                // A person at the address bar reads a page, not JSON.
                res.status = 403;
                res.set_content(TOKEN_PAGE, "text/html; charset=utf-8");
                return Handled::Handled;
            }
            refuse(res, 403, "this studio needs its session token: open the address it printed");
            return Handled::Handled;
        }
        if (by_query) {
            res.set_header("Set-Cookie",
                           cookie + "=" + token + "; HttpOnly; SameSite=Strict; Path=/");
        }
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Content-Security-Policy",
                       "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; media-src 'self' blob:; connect-src 'self' blob:; img-src 'self' data: blob:; "
                       "frame-ancestors 'none'");
        return Handled::Unhandled;
    });
    server.set_error_handler([](const httplib::Request &, httplib::Response &res) {
        if (res.body.empty()) {
            const char *message = res.status == 404   ? "no such page"
                                  : res.status == 413 ? "the body is over 64 KiB"
                                                      : "the request could not be read";
            refuse(res, res.status, message);
        }
    });

    auto serve_asset = [](const std::string &name, httplib::Response &res) {
        for (size_t i = 0; i < STUDIO_ASSET_COUNT; ++i) {
            if (name == STUDIO_ASSETS[i].name) {
                res.set_content(reinterpret_cast<const char *>(STUDIO_ASSETS[i].bytes),
                                STUDIO_ASSETS[i].size, content_type(name));
                res.set_header("Cache-Control", "no-cache");
                return;
            }
        }
        refuse(res, 404, "no such page: " + name);
    };
    server.Get("/", [&](const httplib::Request &, httplib::Response &res) {
        serve_asset("index.html", res);
    });
    server.Get(R"(/([A-Za-z0-9_-][A-Za-z0-9._-]*))",
               [&](const httplib::Request &req, httplib::Response &res) {
                   serve_asset(req.matches[1], res);
               });
    server.Get("/api/state", [&](const httplib::Request &, httplib::Response &res) {
        json state = session.state();
        state.update(renders.files());
        reply(res, 200, state);
    });
    server.Get("/api/version", [&](const httplib::Request &, httplib::Response &res) {
        reply(res, 200, session.version());
    });
    server.Get("/api/disk", [&](const httplib::Request &, httplib::Response &res) {
        reply(res, 200, session.disk());
    });
    server.Put("/api/property", [&](const httplib::Request &req, httplib::Response &res) {
        session.put_property(req, res);
    });
    server.Get("/api/response", [&](const httplib::Request &req, httplib::Response &res) {
        const auto points = req.has_param("points")
                                ? whole_number(req.get_param_value("points"), 2, 100000)
                                : std::optional<long>(512);
        if (!points) {
            return refuse(res, 400, "points must be a whole number from 2 to 100000");
        }
        const Source *source = renders.source_of(req, res, false);
        if (source == nullptr && res.status == 400) {
            return;
        }
        const Source &at = source != nullptr ? *source : renders.sources().front();
        reply(res, 200, session.response(at.info.samplerate, static_cast<int>(*points)));
    });
    server.Get("/api/render", [&](const httplib::Request &req, httplib::Response &res) {
        renders.get_render(req, res, [&] { return session.current_settings(); });
    });
    server.Get("/api/pcm", [&](const httplib::Request &req, httplib::Response &res) {
        renders.get_pcm(req, res);
    });
    // A POST without any body (no Content-Length at all) means {}: the
    // library would refuse it, so its body is read here, when it has one.
    server.Post("/api/save", [&](const httplib::Request &req, httplib::Response &res,
                                 const httplib::ContentReader &read) {
        std::string body;
        if (req.has_header("Content-Length") || req.has_header("Transfer-Encoding")) {
            read([&](const char *data, size_t length) {
                body.append(data, length);
                return true;
            });
        }
        session.post_save(body, res);
    });
    server.Post("/api/reload", [&](const httplib::Request &, httplib::Response &res) {
        session.post_reload(res);
    });
    server.Post("/api/recovery", [&](const httplib::Request &req, httplib::Response &res) {
        session.post_recovery(req.body, res);
    });

    // Ctrl-C and SIGTERM stop the server from a thread of their own: a
    // signal handler may not.
    sys::StopRequests stops;
    std::thread stopper([&] {
        if (!stops.wait()) {
            return;  // the server stopped by itself
        }
        server.stop();
        // An open page holds idle connections for seconds before they time
        // out; nothing needs them. Only a save must not be cut short: once
        // the lock it takes is held here, none is running or can start.
        session.hold_writes();
        std::printf("studio stopped\n");
        std::fflush(stdout);
        std::_Exit(0);
    });

    if (session.settings_path()) {
        std::printf("tolvane studio: %s%s\n", path_text(*session.settings_path()).c_str(),
                    fs::exists(*session.settings_path()) ? "" : " (new: Save creates it)");
    } else {
        std::printf("tolvane studio: the provider's defaults (Save asks for a file name)\n");
    }
    for (const Source &source : renders.sources()) {
        std::printf("  %s: %.2f s, %d Hz %s\n", source.name.c_str(),
                    static_cast<double>(source.info.frames) / source.info.samplerate,
                    source.info.samplerate, source.info.channels == 2 ? "stereo" : "mono");
    }
    const std::string address =
        "http://127.0.0.1:" + std::to_string(port) + "/?token=" + token;
    std::printf("open %s\n", address.c_str());
    std::printf("Ctrl-C stops the studio.\n");
    std::fflush(stdout);
    if (options.open_browser && sys::open_browser(address)) {
        std::printf("opened in the default browser\n");
        std::fflush(stdout);
    }

    const bool served = server.listen_after_bind();
    stops.release();
    stopper.join();
    std::printf("studio stopped\n");
    return served ? 0 : 1;
}

}  // namespace tolvane::tools
