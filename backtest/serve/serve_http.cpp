// serve's HTTP side: cpp-httplib on 127.0.0.1, carrying the page's requests to serve.cpp. Built where
// the library was found; elsewhere the command says what the build lacks.

#include "backtest/serve/serve.h"

#include <iostream>

#if ZARN_HAVE_HTTPLIB

#include <chrono>
#include <csignal>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include <httplib.h>

#if defined(__unix__)
#include <sys/resource.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "backtest/serve/serve_page.h"

namespace zarn::backtest::serve {

namespace {

std::atomic<int> stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler may only touch lock-free atomics");

extern "C" void on_stop(int sig) {
    // A second one ends the process at once, should a solve keep the first from stopping it.
    if (stop_signal.exchange(sig) != 0) {
        std::signal(sig, SIG_DFL);
        std::raise(sig);
    }
}

// httplib's pool, with a bounded line: once it is full, the accepting thread waits, and further
// connections wait in the kernel's backlog rather than in memory.
class BoundedPool : public httplib::TaskQueue {
public:
    BoundedPool(std::size_t threads, std::size_t line) : line_(line) {
        for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
    }
    void enqueue(std::function<void()> fn) override {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return jobs_.size() < line_ || stop_; });
        jobs_.push_back(std::move(fn));
        ready_.notify_one();
    }
    void shutdown() override {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        ready_.notify_all();
        room_.notify_all();
        for (std::thread& t : threads_) t.join();
    }

private:
    void work() {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
                if (jobs_.empty()) return;
                fn = std::move(jobs_.front());
                jobs_.pop_front();
            }
            room_.notify_one();
            fn();
        }
    }
    std::size_t line_;
    std::mutex mutex_;
    std::condition_variable ready_, room_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    bool stop_ = false;
};

void send(httplib::Response& res, const Answer& a) {
    res.status = a.status;
    res.set_content(a.body.dump(), "application/json");
}

// A well-formed question answered, though with a refusal (settings refused, stale, busy), is no failed
// request: the page reads the answer's own status, and the browser logs no error for it.
void answer(httplib::Response& res, Answer a) {
    a.body["status"] = a.status;
    if (a.status == 409 || a.status == 422 || a.status == 503) a.status = 200;
    send(res, a);
}

void refuse(httplib::Response& res, int status, const std::string& why) { send(res, Answer{status, {{"error", why}}}); }

// The whole process's address space, so that a solve the state bound lets through (its memory grows
// faster than its states) fails with std::bad_alloc instead of taking the machine's memory.
void bound_memory(std::int64_t gib) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizer's shadow takes terabytes of address space already: no bound can be drawn there.
    (void)gib;
#elif defined(__unix__)
#if defined(__GLIBC__)
    // Few malloc arenas: each reserves address space that would count against the bound unused.
    mallopt(M_ARENA_MAX, 4);
#endif
    rlimit lim{};
    if (getrlimit(RLIMIT_AS, &lim) != 0) return;
    const rlim_t want = static_cast<rlim_t>(gib) << 30;
    if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < want) return;
    lim.rlim_cur = want;
    if (setrlimit(RLIMIT_AS, &lim) != 0)
        throw std::runtime_error("serve: cannot bound the memory to " + std::to_string(gib) + " GiB");
#else
    (void)gib;
#endif
}

// The page and its answers are nobody else's: not framed, not sniffed, not cached, not shared; every
// request our own Host, our own Origin when one is sent, and no other site's fetch.
void guard(httplib::Server& server, const int& port) {
    server.set_default_headers({{"Cache-Control", "no-store"},
                                {"X-Content-Type-Options", "nosniff"},
                                {"X-Frame-Options", "DENY"},
                                {"Referrer-Policy", "no-referrer"},
                                {"Cross-Origin-Resource-Policy", "same-origin"},
                                {"Cross-Origin-Opener-Policy", "same-origin"},
                                {"Content-Security-Policy",
                                 "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
                                 "connect-src 'self'; form-action 'none'; frame-ancestors 'none'; base-uri 'none'"}});
    server.set_pre_routing_handler([&port](const httplib::Request& req, httplib::Response& res) {
        if (!req.has_header("Host") || !host_allowed(req.get_header_value("Host"), port)) {
            refuse(res, 403, "this server answers only to http://127.0.0.1:" + std::to_string(port) + "/");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.has_header("Origin") && !origin_allowed(req.get_header_value("Origin"), port)) {
            refuse(res, 403, "requests from another origin are refused");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.path.rfind("/api/", 0) == 0 && req.has_header("Sec-Fetch-Site")) {
            const std::string site = req.get_header_value("Sec-Fetch-Site");
            if (site != "same-origin" && site != "none") {
                refuse(res, 403, "requests from another site are refused");
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        if (req.method == "POST" && req.get_header_value("Content-Type").rfind("application/json", 0) != 0) {
            // No form of another page can post this (it would need a preflight this server never grants).
            refuse(res, 415, "a request's body must be application/json");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
}

void route(httplib::Server& server, Desk& desk, Advisor& advisor, std::int64_t memory_gib) {
    const auto asset = [](const char* text, const char* type) {
        return [text, type](const httplib::Request&, httplib::Response& res) { res.set_content(text, type); };
    };
    server.Get("/", asset(kServeIndex, "text/html; charset=utf-8"));
    server.Get("/page.js", asset(kServeScript, "text/javascript; charset=utf-8"));
    server.Get("/page.css", asset(kServeStyle, "text/css; charset=utf-8"));
    server.Get("/api/form", [](const httplib::Request&, httplib::Response& res) { send(res, {200, form_description()}); });
    server.Post("/api/exact", [&desk, &advisor, memory_gib](const httplib::Request& req, httplib::Response& res) {
        answer(res, exact_request(desk, req.body, memory_gib, &advisor));
    });
    server.Post("/api/advice", [&advisor](const httplib::Request& req, httplib::Response& res) {
        answer(res, advice_request(advisor, req.body));
    });
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    server.Post("/api/run", [&desk, threads](const httplib::Request& req, httplib::Response& res) {
        answer(res, run_request(desk, req.body, threads));
    });
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
        std::string what = "the request failed";
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {}
        refuse(res, 500, what);
    });
}

}  // namespace

int serve_command(const std::string& port_text, const std::string& memory_text) {
    const std::int64_t asked = whole(port_text, "--port");
    if (asked > 65535) throw BadInput("--port: '" + port_text + "' is not from 0 to 65535");
    const std::int64_t memory_gib = whole(memory_text, "--memory");
    if (memory_gib < 1 || memory_gib > 1024) throw BadInput("--memory: '" + memory_text + "' is not from 1 to 1024");
    bound_memory(memory_gib);

    httplib::Server server;
    Desk desk;
    Advisor advisor;
    // Enough connections for a browser's few and the solves waiting, never without bound.
    server.new_task_queue = [] { return new BoundedPool(16, 64); };
    server.set_payload_max_length(kMaxBody);
    server.set_read_timeout(5);
    server.set_write_timeout(5);
    server.set_keep_alive_timeout(2);
    server.set_keep_alive_max_count(100);
    int port = 0;
    guard(server, port);
    route(server, desk, advisor, memory_gib);

    if (asked == 0) {
        port = server.bind_to_any_port("127.0.0.1");
        if (port <= 0) throw std::runtime_error("serve: no free port on 127.0.0.1");
    } else {
        port = static_cast<int>(asked);
        if (!server.bind_to_port("127.0.0.1", port))
            throw BadInput("--port: cannot listen on 127.0.0.1:" + port_text + " (in use?)");
    }
    std::signal(SIGINT, on_stop);
    std::signal(SIGTERM, on_stop);
#ifdef SIGPIPE
    // A page that dropped its question closes the connection before the answer: no reason to stop.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    std::atomic<bool> ended{false};
    std::thread listening([&] {
        server.listen_after_bind();
        ended = true;
    });
    std::cout << "zarn-backtest serve: open http://127.0.0.1:" << port << "/ (Ctrl-C stops it)" << std::endl;
    // A handler may not stop the server itself; this thread hears the signal for it.
    while (stop_signal.load() == 0 && !ended.load()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    desk.cancel_all();
    advisor.stop();
    server.stop();
    listening.join();
    advisor.stop();  // an advice a last request started
    std::cout << "zarn-backtest serve: stopped" << std::endl;
    return 0;
}

}  // namespace zarn::backtest::serve

#else

namespace zarn::backtest::serve {

int serve_command(const std::string&, const std::string&) {
    throw BadInput(
        "serve: this zarn-backtest was built without cpp-httplib (Debian: libcpp-httplib-dev; "
        "tools/setup.sh installs it), so it cannot serve the page");
}

}  // namespace zarn::backtest::serve

#endif
