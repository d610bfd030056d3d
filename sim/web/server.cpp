#include "server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <set>

namespace sim::web {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

// About 60 frames a second while the run goes (the virtual time alone is news to the page);
// none while it is paused and nothing changes.
constexpr auto kTick = std::chrono::milliseconds(16);
constexpr size_t kMaxMessage = 64 * 1024;                    // from a page
constexpr size_t kMaxQueued = 256;                           // frames waiting for a slow page

class Hub;

class PageSocket : public std::enable_shared_from_this<PageSocket> {
public:
    PageSocket(tcp::socket socket, Hub &hub) : ws_(std::move(socket)), hub_(hub) {}
    void accept(http::request<http::string_body> request);
    void send(std::shared_ptr<const std::string> text);
    void close();

private:
    void read();
    void write_next();

    websocket::stream<beast::tcp_stream> ws_;
    Hub &hub_;
    beast::flat_buffer buffer_;
    std::deque<std::shared_ptr<const std::string>> queue_;
    bool closing_ = false;
};

// The run and every page that watches it.
class Hub {
public:
    Hub(net::io_context &io, LiveBoard &board) : io_(io), board_(board), timer_(io) {}

    void start()
    {
        last_tick_ = std::chrono::steady_clock::now();
        schedule();
    }
    void join(const std::shared_ptr<PageSocket> &page)
    {
        pages_.insert(page);
        page->send(std::make_shared<const std::string>(board_.hello()));
    }
    void leave(const std::shared_ptr<PageSocket> &page) { pages_.erase(page); }
    void message(const std::shared_ptr<PageSocket> &page, const std::string &text)
    {
        if (auto reply = board_.handle(text))
            page->send(std::make_shared<const std::string>(*reply));
        broadcast(true); // a control's effect shows at once, not at the next tick
    }
    LiveBoard &board() { return board_; }

private:
    void schedule()
    {
        timer_.expires_after(kTick);
        timer_.async_wait([this](beast::error_code ec) {
            if (ec)
                return;
            const auto now = std::chrono::steady_clock::now();
            board_.tick(std::chrono::duration<double>(now - last_tick_).count());
            last_tick_ = now;
            broadcast(true);
            schedule();
        });
    }
    void broadcast(bool with_time)
    {
        auto frame = board_.frame(with_time);
        if (!frame)
            return;
        auto text = std::make_shared<const std::string>(std::move(*frame));
        for (const auto &p : std::set<std::shared_ptr<PageSocket>>(pages_))
            p->send(text);
    }

    net::io_context &io_;
    LiveBoard &board_;
    net::steady_timer timer_;
    std::chrono::steady_clock::time_point last_tick_;
    std::set<std::shared_ptr<PageSocket>> pages_;
};

void PageSocket::accept(http::request<http::string_body> request)
{
    ws_.read_message_max(kMaxMessage);
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
        if (ec)
            return;
        self->hub_.join(self);
        self->read();
    });
}

void PageSocket::read()
{
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, size_t) {
        if (ec) { // closed, or a message over the limit: this page is gone
            self->hub_.leave(self);
            return;
        }
        const std::string text = beast::buffers_to_string(self->buffer_.data());
        self->buffer_.consume(self->buffer_.size());
        if (!self->ws_.got_text())
            self->send(std::make_shared<const std::string>(
                R"({"type":"error","message":"messages are JSON text"})"));
        else
            self->hub_.message(self, text);
        self->read();
    });
}

void PageSocket::send(std::shared_ptr<const std::string> text)
{
    if (closing_)
        return;
    if (queue_.size() >= kMaxQueued) { // a page that cannot keep up is let go
        close();
        return;
    }
    queue_.push_back(std::move(text));
    if (queue_.size() == 1)
        write_next();
}

void PageSocket::write_next()
{
    ws_.text(true);
    ws_.async_write(net::buffer(*queue_.front()), [self = shared_from_this()](beast::error_code ec, size_t) {
        if (ec) {
            self->hub_.leave(self);
            return;
        }
        self->queue_.pop_front();
        if (!self->queue_.empty())
            self->write_next();
    });
}

void PageSocket::close()
{
    closing_ = true;
    hub_.leave(shared_from_this());
    ws_.async_close(websocket::close_code::try_again_later, [self = shared_from_this()](beast::error_code) {});
}

// One HTTP connection: the page's files, the downloads, or the upgrade to a WebSocket.
class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
public:
    HttpConnection(tcp::socket socket, Hub &hub) : stream_(std::move(socket)), hub_(hub) {}
    void read()
    {
        request_ = {};
        stream_.expires_after(std::chrono::seconds(30));
        http::async_read(stream_, buffer_, request_, [self = shared_from_this()](beast::error_code ec, size_t) {
            if (!ec)
                self->answer();
        });
    }

private:
    void answer()
    {
        if (websocket::is_upgrade(request_)) {
            if (request_.target() != "/ws")
                return reply(http::status::not_found, "text/plain", "no WebSocket here; use /ws\n");
            stream_.expires_never();
            std::make_shared<PageSocket>(stream_.release_socket(), hub_)->accept(std::move(request_));
            return;
        }
        if (request_.method() != http::verb::get && request_.method() != http::verb::head)
            return reply(http::status::method_not_allowed, "text/plain", "GET only\n");
        const std::string path(request_.target().substr(0, request_.target().find('?')));
        LiveBoard &board = hub_.board();
        std::string error;
        if (const Asset *a = find_asset(path == "/" ? "/index.html" : path))
            return reply(http::status::ok, a->content_type,
                         std::string(reinterpret_cast<const char *>(a->data), a->size));
        if (path == "/report.json")
            return reply(http::status::ok, "application/json", board.report().dump(2) + "\n",
                         "report.json");
        if (path == "/lcd.png") {
            const auto png = board.lcd_png(&error);
            if (png.empty())
                return reply(http::status::not_found, "text/plain", error + "\n");
            return reply(http::status::ok, "image/png", std::string(png.begin(), png.end()), "lcd.png");
        }
        if (path == "/trace.vcd") {
            const std::string vcd = board.vcd(&error);
            if (vcd.empty())
                return reply(http::status::internal_server_error, "text/plain", error + "\n");
            return reply(http::status::ok, "text/plain", vcd, "trace.vcd");
        }
        reply(http::status::not_found, "text/plain", "not found\n");
    }

    void reply(http::status status, const char *type, std::string body, const char *download = nullptr)
    {
        auto res = std::make_shared<http::response<http::string_body>>(status, request_.version());
        res->set(http::field::server, "vboard");
        res->set(http::field::content_type, type);
        res->set(http::field::cache_control, "no-store");
        if (download)
            res->set(http::field::content_disposition, std::string("attachment; filename=\"") + download + "\"");
        res->keep_alive(request_.keep_alive());
        res->body() = std::move(body);
        res->prepare_payload();
        http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, size_t) {
            if (!ec && res->keep_alive())
                self->read();
            else
                self->stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        });
    }

    beast::tcp_stream stream_;
    Hub &hub_;
    beast::flat_buffer buffer_;
    http::request<http::string_body> request_;
};

void accept_next(tcp::acceptor &acceptor, Hub &hub)
{
    acceptor.async_accept([&acceptor, &hub](beast::error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted)
            return;
        if (!ec)
            std::make_shared<HttpConnection>(std::move(socket), hub)->read();
        accept_next(acceptor, hub);
    });
}

} // namespace

bool serve(LiveBoard &board, const ServeOptions &options, std::string *error)
{
    net::io_context io{1};
    beast::error_code ec;
    const auto address = net::ip::make_address(options.host, ec);
    if (ec) {
        *error = "'" + options.host + "' is not an IP address";
        return false;
    }
    tcp::acceptor acceptor(io);
    const tcp::endpoint endpoint(address, options.port);
    acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec)
        acceptor.bind(endpoint, ec);
    if (!ec)
        acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        *error = "cannot listen on " + options.host + ":" + std::to_string(options.port) + ": " + ec.message();
        return false;
    }
    Hub hub(io, board);
    accept_next(acceptor, hub);
    hub.start();
    net::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&io](beast::error_code, int) { io.stop(); });

    const auto bound = acceptor.local_endpoint();
    std::string host = bound.address().to_string();
    if (bound.address().is_v6())
        host = "[" + host + "]";
    std::printf("vboard: live board of %s at http://%s:%u/ (Ctrl-C ends it)\n", board.session().image.c_str(),
                host.c_str(), unsigned(bound.port()));
    std::fflush(stdout);
    io.run();
    return true;
}

} // namespace sim::web
