/*
 * Runs the panels of a run, the control FIFO and the state file on one thread. start builds a
 * Panel per named panel and sets its line, pace and turnaround, then applies startup faults and
 * planned drops, opens the control channel and writes the first state. run loops on ppoll until
 * the stop descriptor is readable: it feeds received bytes to their panel, applies control lines,
 * and lets serviceLines send due replies and move lines up or down. stop closes everything
 * afterwards.
 */
#include "Simulator.h"

#include "FlotationPanel.h"
#include "HydrosizerPanel.h"
#include "JigPanel.h"
#include "WeigherPanel.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/prctl.h>
#include <sstream>
#include <unistd.h>

namespace panelsim {

namespace {

constexpr size_t kReadChunk = 512;

std::vector<std::string> words(const std::string& line)
{
    std::istringstream stream(line);
    std::vector<std::string> result;
    for (std::string w; stream >> w;)
        result.push_back(w);
    return result;
}

// Any name not matched earlier falls through to the weigher panel; names were already checked
// against kPanelNames while parsing. A jig's number is its last digit, so "puo2" gives 2. Only the
// flotation panel has an init step that can fail.
std::unique_ptr<Panel> makePanel(const std::string& name, const SimOptions& options, uint32_t seed, std::string& error)
{
    const std::string link = options.dir + "/" + name;
    if (name == "puf") {
        auto panel = std::make_unique<FlotationPanel>(link, seed);
        if (!panel->init(error))
            return nullptr;
        return panel;
    }
    if (name.starts_with("puo"))
        return std::make_unique<JigPanel>(name.back() - '0', link, seed, options.asciiUnit, options.jig);
    if (name == "pug")
        return std::make_unique<HydrosizerPanel>(link, seed, options.asciiUnit);
    return std::make_unique<WeigherPanel>(link, seed, options.asciiUnit);
}

} // namespace

Simulator::Simulator(SimOptions options) : options_(std::move(options)) {}

Millis Simulator::now() const
{
    return nowUs() / 1000;
}

Micros Simulator::nowUs() const
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

bool Simulator::start(std::string& error)
{
    std::error_code ec;
    std::filesystem::create_directories(options_.dir, ec);
    if (ec) {
        error = "cannot create " + options_.dir + ": " + ec.message();
        return false;
    }
    std::random_device device;
    // Each panel gets seed + index, so panels draw different noise, while the same --seed and
    // panel list repeat a run.
    const uint32_t seed = options_.seedGiven ? options_.seed : device();
    for (size_t i = 0; i < options_.panels.size(); ++i) {
        auto panel = makePanel(options_.panels[i], options_, seed + static_cast<uint32_t>(i), error);
        // On failure the panels built so far stay in panels_; main then calls stop(), which closes
        // their lines.
        if (!panel || !panel->link().open(error))
            return false;
        panel->setVerbose(options_.verbose);
        const int pace = options_.paceFor(panel->name());
        panel->setPace(pace);
        // A paced panel answers like a real one: after the request's frame gap (3.5 characters),
        // unless a turnaround is given.
        const bool paced = pace > 0 && !options_.turnaroundGiven;
        // Both branches are in microseconds, as the unpaced one shows. At 9600 baud, with 10 bits
        // a character, 3.5 characters last about 3.6 ms, against 10000 us for the default
        // turnaround.
        panel->setTurnaround(paced ? panel->charTime() * 7 / 2 : options_.turnaroundMs * 1000);
        panels_.push_back(std::move(panel));
    }
    // Faults and drops naming a panel left out by --panels are skipped without a message.
    for (const auto& fault : options_.faults)
        if (Panel* panel = findPanel(fault.panel))
            panel->faults().set(fault.fault);
    // Drop times count from this one instant, so "--drop puo1=5000:2000" falls 5000 ms after it.
    const Millis t0 = now();
    for (const auto& drop : options_.drops)
        if (Panel* panel = findPanel(drop.panel))
            panel->planDrop(t0 + drop.atMs, drop.downMs, drop.everyMs);
    control_ = std::make_unique<ControlChannel>(options_.dir + "/control");
    if (!control_->open(error))
        return false;
    writeState();
    return true;
}

timespec Simulator::pollTimeout() const
{
    // -1 means nothing is due. The earliest non-negative nextDue wins, and the wait is clamped to
    // 0..kLineCheckMs. A time already past gives 0, so ppoll returns at once; a reply due 1200 us
    // from now gives {0, 1200000} ns.
    Micros due = -1;
    for (const auto& panel : panels_) {
        const Micros d = panel->nextDue();
        if (d >= 0 && (due < 0 || d < due))
            due = d;
    }
    // Wake at least every kLineCheckMs to look after the lines (see serviceLines).
    const Micros limit = kLineCheckMs * 1000;
    const Micros wait = due < 0 ? limit : std::min<Micros>(limit, std::max<Micros>(0, due - nowUs()));
    return timespec{static_cast<time_t>(wait / 1'000'000), static_cast<long>(wait % 1'000'000) * 1000};
}

void Simulator::run(int stopFd)
{
    // Bytes leave when due: the default timer slack (50 us) would stretch the line's timing.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    std::vector<pollfd> fds;
    std::vector<Panel*> owners; // owners[i] reads fds[i + kFirstPanelFd]
    constexpr size_t kFirstPanelFd = 2;
    for (;;) {
        // The set is rebuilt each pass because a dropped line closes its descriptor and a
        // returning one opens a new one. owners stays parallel to the panel entries.
        fds.assign({{stopFd, POLLIN, 0}, {control_->fd(), POLLIN, 0}});
        owners.clear();
        for (auto& panel : panels_) {
            if (panel->link().isOpen()) {
                fds.push_back({panel->link().fd(), POLLIN, 0});
                owners.push_back(panel.get());
            }
        }
        const timespec timeout = pollTimeout();
        // After EINTR all revents are still zero from the assign, so the pass goes on to
        // serviceLines and the handler's byte is seen on the next pass.
        if (::ppoll(fds.data(), fds.size(), &timeout, nullptr) < 0 && errno != EINTR) {
            std::perror("orvex-panel-sim: poll");
            return;
        }
        if (fds[0].revents & POLLIN)
            return;
        if (fds[1].revents & POLLIN) {
            for (const auto& line : control_->takeLines())
                applyCommand(line);
        }
        for (size_t i = 0; i < owners.size(); ++i)
            if (fds[i + kFirstPanelFd].revents & (POLLIN | POLLHUP | POLLERR))
                readRequests(*owners[i]);
        // Runs on every pass, timeouts included, because pollTimeout wakes the loop precisely for
        // due reply bytes and line events.
        serviceLines();
    }
}

void Simulator::readRequests(Panel& panel)
{
    uint8_t buffer[kReadChunk];
    const ssize_t n = panel.link().read(buffer, sizeof buffer);
    if (n > 0)
        panel.receive({buffer, static_cast<size_t>(n)}, nowUs());
}

void Simulator::serviceLines()
{
    const Micros tUs = nowUs();
    const Millis t = tUs / 1000;
    bool linesChanged = false;
    const bool checkLines = t - lastLineCheck_ >= kLineCheckMs;
    if (checkLines)
        lastLineCheck_ = t;
    for (auto& panel : panels_) {
        if (checkLines && panel->link().isOpen())
            panel->link().releaseOrphanedExclusive();
        // Comparing lineDown before and after service catches a drop starting or ending in this
        // pass, which triggers a state rewrite.
        const bool wasDown = panel->lineDown();
        panel->service(t);
        panel->flush(tUs);
        linesChanged = linesChanged || wasDown != panel->lineDown();
    }
    if (linesChanged)
        writeState();
}

void Simulator::stop()
{
    for (auto& panel : panels_)
        panel->link().close();
    // control_ may still be null after a failed start; reset then does nothing.
    control_.reset();
    ::unlink((options_.dir + "/state").c_str());
}

Panel* Simulator::findPanel(const std::string& name)
{
    for (auto& panel : panels_)
        if (panel->name() == name)
            return panel.get();
    return nullptr;
}

void Simulator::applyCommand(const std::string& line)
{
    const auto w = words(line);
    if (w.empty())
        return;
    // Blank lines are not counted, but every other line is, bad ones included. Each counted line
    // rewrites the state file, which is all "PANEL state" needs.
    ++commands_;
    std::string error;
    if (w.size() < 2 || !applyToPanels(w[0], w, error))
        std::fprintf(stderr, "orvex-panel-sim: control: '%s': %s\n", line.c_str(),
                     error.empty() ? "want PANEL COMMAND" : error.c_str());
    writeState();
}

bool Simulator::applyToPanels(const std::string& target, const std::vector<std::string>& w, std::string& error)
{
    std::vector<Panel*> targets;
    if (target == "all") {
        for (auto& panel : panels_)
            targets.push_back(panel.get());
    } else if (Panel* panel = findPanel(target)) {
        targets.push_back(panel);
    } else {
        error = "no panel '" + target + "' in this run";
        return false;
    }
    // "all" applies a fault where it applies and fails only when it applies nowhere.
    bool applied = false;
    for (Panel* panel : targets) {
        std::string panelError;
        if (applyToPanel(*panel, w, panelError))
            applied = true;
        else
            error = panelError;
    }
    if (applied)
        error.clear();
    return applied;
}

bool Simulator::applyToPanel(Panel& panel, const std::vector<std::string>& w, std::string& error)
{
    const std::string& command = w[1];
    // "clear" is tested before the fault branch, so it is never read as a fault name. "clear
    // FAULT" parses the fault only to learn its kind.
    if (command == "clear" && w.size() == 2) {
        panel.faults().clearAll();
        return true;
    }
    if (command == "clear" && w.size() == 3) {
        auto fault = parseFault(w[2], panel.protocol(), error);
        if (fault)
            panel.faults().clear(fault->kind);
        return fault.has_value();
    }
    if (command == "state" && w.size() == 2)
        return true; // only the state file, rewritten after every line
    if (command == "drop" && w.size() == 3) {
        char* end = nullptr;
        const long ms = std::strtol(w[2].c_str(), &end, 10);
        if (w[2].empty() || *end != '\0' || ms < 0) {
            error = "drop wants milliseconds";
            return false;
        }
        panel.dropLine(now(), ms);
        return true;
    }
    // Any other two-word line is taken as a fault to switch on.
    if (w.size() == 2) {
        auto fault = parseFault(command, panel.protocol(), error);
        if (fault)
            panel.faults().set(*fault);
        return fault.has_value();
    }
    error = "unknown command";
    return false;
}

void Simulator::writeState() const
{
    const std::string path = options_.dir + "/state";
    // The file is written to state.new and renamed over state, so a reader sees the old file or
    // the new one whole. The braces close the stream before the rename.
    const std::string temp = path + ".new";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << "commands " << commands_ << "\n"
            << "pid " << ::getpid() << "\n";
        for (const auto& panel : panels_)
            out << panel->name() << ' ' << (panel->link().isOpen() ? panel->link().devicePath() : std::string("-"))
                << ' ' << (panel->link().isOpen() ? "up" : "down") << ' ' << panel->faults().describe() << "\n";
        for (const auto& panel : panels_)
            if (const std::string counted = panel->counters(); !counted.empty())
                out << "handed " << panel->name() << ' ' << counted << "\n";
        // On a failed flush the old state file stays in place.
        if (!out.flush()) {
            std::fprintf(stderr, "orvex-panel-sim: cannot write %s\n", temp.c_str());
            return;
        }
    }
    std::rename(temp.c_str(), path.c_str());
}

} // namespace panelsim
