#include "libfendral/term/console.hpp"

namespace fendral::term {

void notifier::post() {
    {
        std::lock_guard lk(mu_);
        if (signalled_) return;
        signalled_ = true;
    }
    cv_.notify_all();
}

bool notifier::wait(std::stop_token st) {
    std::unique_lock lk(mu_);
    while (!signalled_) {
        if (st.stop_requested()) return false;
        cv_.wait(lk);
    }
    signalled_ = false;
    return true;
}

void notifier::wake() {
    // Taking the lock orders this after a waiter's look at its token, before it sleeps.
    std::lock_guard lk(mu_);
    cv_.notify_all();
}

bool notifier::tryTake() {
    std::lock_guard lk(mu_);
    return std::exchange(signalled_, false);
}

namespace {

// An open console handle for a redirected stream: opened once per process and kept.
Result<consoleAPI::handle> sharedConsole(consoleAPI& api, std::optional<consoleAPI::handle>& slot,
                                         std::string_view name) {
    std::lock_guard lk(api.openMu);
    if (slot) return *slot;
    auto h = api.OpenConsole(name);
    if (!h) return std::unexpected(h.error());
    slot = *h;
    return *h;
}

} // namespace

Result<std::shared_ptr<winTTY>> openTTY(std::shared_ptr<consoleAPI> api, bool mouse) {
    auto t = std::make_shared<winTTY>(api);
    t->in = api->StdHandle(0);
    t->out = api->StdHandle(1);

    auto findMode = [&](consoleAPI::handle& h, std::optional<consoleAPI::handle>& slot,
                        std::string_view name, const char* msg) -> Result<std::uint32_t> {
        if (auto m = api->GetConsoleMode(h)) return *m;
        auto c = sharedConsole(*api, slot, name);
        if (!c) return fail(Errc::noTerminal, msg);
        auto m = api->GetConsoleMode(*c);
        if (!m) return fail(Errc::noTerminal, msg);
        h = *c;
        return *m;
    };
    auto inMode =
        findMode(t->in, api->conin, "CONIN$", "standard input is not a console, and there is none");
    if (!inMode) return std::unexpected(inMode.error());
    auto outMode = findMode(t->out, api->conout, "CONOUT$",
                            "standard output is not a console, and there is none");
    if (!outMode) return std::unexpected(outMode.error());
    t->inMode = *inMode;
    t->outMode = *outMode;

    std::uint32_t rawIn = mouse ? rawInputScreen : rawInputKeys;
    if (auto s = api->SetConsoleMode(t->in, rawIn); !s) return std::unexpected(s.error());
    std::uint32_t rawOut = t->outMode | rawOutputBits;
    if (!api->SetConsoleMode(t->out, rawOut)) {
        (void)api->SetConsoleMode(t->in, t->inMode);
        return fail(Errc::unsupported,
                    "this console has no VT mode: the editors need Windows 10 or later");
    }
    t->outCP = api->GetConsoleOutputCP();
    (void)api->SetConsoleOutputCP(utf8CodePage);
    if (auto sz = t->Size()) {
        t->lastCols = sz->cols;
        t->lastRow = sz->rows;
    }
    t->rawIn = rawIn;
    t->rawOut = rawOut;
    return t;
}

Result<size_t> winTTY::ReadTimeout(std::span<char>, int) {
    return fail(Errc::unsupported, "the Windows console reads keys, not bytes");
}

Status winTTY::Restore() {
    (void)api_->SetConsoleOutputCP(outCP);
    auto si = api_->SetConsoleMode(in, inMode);
    auto so = api_->SetConsoleMode(out, outMode);
    if (!si) return si;
    return so;
}

Status winTTY::pause() {
    (void)api_->SetConsoleMode(in, inMode);
    if (outCP != 0) (void)api_->SetConsoleOutputCP(outCP);
    return api_->SetConsoleMode(out, outMode);
}

Status winTTY::resume() {
    (void)api_->SetConsoleMode(in, rawIn);
    (void)api_->SetConsoleOutputCP(utf8CodePage);
    return api_->SetConsoleMode(out, rawOut);
}

Result<winSize> winTTY::Size() {
    auto w = api_->GetConsoleScreenBufferInfo(out);
    if (!w) return std::unexpected(w.error());
    return winSize{w->right - w->left + 1, w->bottom - w->top + 1};
}

Result<size_t> winTTY::Write(std::string_view data) {
    // Completed in full, so that a frame is never torn by a short write.
    size_t done = 0;
    while (done < data.size()) {
        auto n = api_->WriteFile(out, data.substr(done));
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return fail(Errc::other, "console write made no progress");
        done += *n;
    }
    return done;
}

std::optional<int> winTTY::CursorColumn() {
    auto w = api_->GetConsoleScreenBufferInfo(out);
    if (!w || w->cursorX < 0) return std::nullopt;
    return w->cursorX;
}

void winTTY::checkSize() {
    auto sz = Size();
    if (!sz || (sz->cols == lastCols && sz->rows == lastRow)) return;
    lastCols = sz->cols;
    lastRow = sz->rows;
    resized_.post();
}

void winTTY::key(std::vector<screen::Event>& evs, const keyRecord& k) {
    auto e = keys.event(k.down, k.repeat, k.vk, k.ch, k.state);
    if (!e) return;
    for (int i = 0; i < std::max<int>(1, k.repeat); i++) evs.push_back(*e);
}

std::optional<screen::Event> winTTY::mouse(const mouseRecord& m) {
    int x = m.x, y = m.y;
    if (auto w = api_->GetConsoleScreenBufferInfo(out)) {
        x -= w->left;
        y -= w->top;
    }
    return mice.event(x, y, m.buttons, m.state, m.flags);
}

Result<std::vector<screen::Event>> winTTY::ReadKeys(int ms) {
    std::vector<screen::Event> evs;
    auto ready = api_->WaitForSingleObject(in, ms);
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) {
        checkSize();
        return evs;
    }
    inputRecord recs[16];
    auto n = api_->ReadConsoleInputW(in, recs);
    if (!n) return std::unexpected(n.error());
    for (size_t i = 0; i < *n && i < std::size(recs); i++) {
        switch (recs[i].eventType) {
        case keyEvent:
            key(evs, keyOf(recs[i]));
            break;
        case mouseEvent:
            if (auto e = mouse(mouseOf(recs[i]))) evs.push_back(*e);
            break;
        case windowBufferSizeEvent:
            checkSize();
            break;
        default:
            break;
        }
    }
    return evs;
}

Result<std::pair<std::shared_ptr<tty>, Terminfo>> openKeysTTY() {
    auto d = openPlatformTTY(false);
    if (!d) return std::unexpected(d.error());
    return std::pair{d->dev, ANSI()};
}

} // namespace fendral::term
