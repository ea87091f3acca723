/*
 * Implements TAsciiLink. Each request is STX, the unit number from af::Hex2, the command line and
 * a checksum, sent with a trailing CR. Each reply is read one byte at a time until a CR, a length
 * limit, a read failure or a time limit. Text properties sit behind a short field mutex, while
 * port access goes through the exchange lock, a flag under a mutex whose wait can time out. Public
 * operations take that lock and call the ...Locked variants, which expect it held. Register
 * operations build a command line with asciiframe helpers, run Exchange and decode the data, or
 * work on the emulation string lists when emulation is on.
 */
#include "Asciilink.h"

#include "AsciiFrame.h"
#include "ByteLink.h"
#include "SerialPort.h"
#include "UserNotifier.h"

#include <charconv>
#include <chrono>

namespace orvex {

namespace af = asciiframe;

namespace {

// Ends each request, and ends each reply without becoming part of it.
constexpr char kCR = '\r';

// Port time-outs: a single-byte read waits at most 30 + 100 = 130 ms.
constexpr LinkTimeouts kPortTimeouts{
    .readIntervalMs = 50,
    .readMultiplierMs = 30,
    .readConstantMs = 100,
    .writeMultiplierMs = 50,
    .writeConstantMs = 100,
};

// Every text but kTextIntConvert reaches Status through ErrMessage, which also counts an error;
// kTextIntConvert goes through SetStatus alone and is not counted.
const char* const kTextLockBusy = "Захват ресурса.";
const char* const kTextSendFailed = "Не удалось послать блок информации.";
const char* const kTextReceiveFailed = "Не удалось принять блок информации.";
const char* const kTextReplyTooLong = "Неожиданно длинный ответ.";
const char* const kTextAlreadyOpen = "Не могу переключиться при активном соединении!";
const char* const kTextBadSpeed = "Попытка соединения с неправильной скоростью!";
const char* const kTextCannotOpen = "Не могу открыть COM-порт.\n\rВозможно, он используется\n\rдругой программой.";
const char* const kTextCannotGetSettings = "Не могу узнать состояние порта.";
const char* const kTextCannotSetSettings = "Не могу установить параметры порта.";
const char* const kTextPortWhileOpen = "Нельзя менять порт при активном подключении!";
const char* const kTextSpeedWhileOpen = "Нельзя менять скорость обмена при активном подключении.";
const char* const kTextIntConvert = "Int convert error.";

// An emulation entry as a decimal integer; anything else reads as 0.
int32_t EntryValue(const std::vector<std::string>& list, int64_t index)
{
    // An out-of-range index, negative included, reads as 0. For example, start -1 and count 3 over
    // a 2-entry list give 0, list[0], list[1].
    if (index < 0 || index >= static_cast<int64_t>(list.size()))
        return 0;
    const std::string& text = list[static_cast<std::size_t>(index)];
    int32_t value = 0;
    // from_chars must consume the whole text. "12" gives 12, while "12a", "", " 5", "+5" and
    // out-of-range numbers all give 0.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() ? value : 0;
}

// Entry index := text, appending "0" entries while the list is too short.
void StoreEntry(std::vector<std::string>& list, std::size_t index, std::string text)
{
    // Gaps are padded with "0". Writing index 5 into a 2-entry list leaves entries 2 to 4 reading
    // as 0 and puts text at 5.
    while (list.size() <= index)
        list.emplace_back("0");
    list[index] = std::move(text);
}

// A count of zero or less asks for nothing, so any span fits. Otherwise the span must hold count
// entries: count 4 with 3 entries fails.
bool FitsSpan(int32_t count, std::size_t size)
{
    return count <= 0 || static_cast<std::size_t>(count) <= size;
}

// A negative count acts as 0, so the loops and first() below see an empty range.
std::size_t CountOf(int32_t count)
{
    return count > 0 ? static_cast<std::size_t>(count) : 0;
}

} // namespace

TAsciiLink::TAsciiLink() : TAsciiLink(std::make_unique<SerialPort>()) {}

TAsciiLink::TAsciiLink(std::unique_ptr<ByteLink> port, const Clock& clock) : clock_(clock), port_(std::move(port))
{
    // Builds the first QueryString from the default STX and unit. commandLine_ starts empty, so
    // this always differs and the rebuild runs.
    SetCommandLine("RW000001");
}

TAsciiLink::~TAsciiLink()
{
    // Waits without limit for a running exchange, so the port is never closed under a read or
    // write.
    ExchangeGuard guard(exchangeLock_, -1);
    if (port_ && port_->IsOpen())
        port_->Close();
}

bool TAsciiLink::ExchangeLock::Take(int waitMs)
{
    std::unique_lock lock(mutex_);
    const auto isFree = [this] { return !taken_; };
    // With waitMs < 0 this blocks until free. Otherwise it gives up after waitMs and returns
    // false, leaving taken_ untouched. The predicate makes spurious wake-ups harmless.
    if (waitMs < 0)
        released_.wait(lock, isFree);
    else if (!released_.wait_for(lock, std::chrono::milliseconds(waitMs), isFree))
        return false;
    taken_ = true;
    return true;
}

void TAsciiLink::ExchangeLock::Release()
{
    {
        std::lock_guard lock(mutex_);
        taken_ = false;
    }
    // Notifies after the mutex is released, so the woken waiter can take it at once. One waiter
    // suffices because only one can take the flag.
    released_.notify_one();
}

// ---- Properties -------------------------------------------------------------------------

std::string TAsciiLink::PortName() const
{
    std::lock_guard lock(fieldsMutex_);
    return portName_;
}

void TAsciiLink::SetPortName(const std::string& name)
{
    std::unique_lock lock(fieldsMutex_);
    if (name == portName_)
        return;
    if (active_.load()) {
        // The field lock is dropped first because ErrMessage calls SetStatus, which takes the same
        // non-recursive mutex.
        lock.unlock();
        ErrMessage(kTextPortWhileOpen);
        return;
    }
    portName_ = name;
}

std::string TAsciiLink::QueryString() const
{
    std::lock_guard lock(fieldsMutex_);
    return queryString_;
}

void TAsciiLink::SetQueryString(const std::string& query)
{
    {
        std::lock_guard lock(fieldsMutex_);
        queryString_ = query;
    }
    // The new query counts as not yet sent.
    sended_.store(false);
}

std::string TAsciiLink::ResultStr() const
{
    std::lock_guard lock(fieldsMutex_);
    return resultStr_;
}

void TAsciiLink::SetResultStr(const std::string& text)
{
    std::lock_guard lock(fieldsMutex_);
    resultStr_ = text;
}

std::string TAsciiLink::Status() const
{
    std::lock_guard lock(fieldsMutex_);
    return status_;
}

void TAsciiLink::SetStatus(const std::string& text)
{
    std::lock_guard lock(fieldsMutex_);
    status_ = text;
}

void TAsciiLink::SetActive(bool active)
{
    // Waits for a running exchange: the port must not close under it.
    ExchangeGuard guard(exchangeLock_, -1);
    if (active == active_.load())
        return;
    if (active) {
        // Active takes ConnectLocked's result, so a failed open leaves Active false with the
        // reason in Status.
        active_.store(ConnectLocked(speed_.load()));
    } else {
        port_->Close();
        // Both flags are cleared after Close. ReciveString checks portOpen_ and SendString checks
        // active_ without the lock, so they stop using the port.
        portOpen_.store(false);
        active_.store(false);
    }
}

void TAsciiLink::SetSended(bool send)
{
    if (!send) {
        sended_.store(false);
        return;
    }
    // SendString is false while inactive or when the lock stays busy for 250 ms. Sended then
    // reports whether this one send got out, and Recived is reset to await the reply.
    sended_.store(SendString(QueryString()));
    recived_.store(false);
}

void TAsciiLink::SetSpeed(int32_t speed)
{
    if (speed == speed_.load())
        return;
    if (active_.load()) {
        ErrMessage(kTextSpeedWhileOpen);
        return;
    }
    speed_.store(speed);
}

void TAsciiLink::SetRecived(bool receive)
{
    if (receive)
        ReciveString();
    // Recived follows the argument whether or not a line came. A failed receive shows only in
    // Status and the error counter, and ResultStr keeps its old text.
    recived_.store(receive);
}

std::string TAsciiLink::STX() const
{
    std::lock_guard lock(fieldsMutex_);
    return stx_;
}

void TAsciiLink::SetSTX(const std::string& stx)
{
    std::lock_guard lock(fieldsMutex_);
    stx_ = stx;
}

std::string TAsciiLink::CRC() const
{
    std::lock_guard lock(fieldsMutex_);
    return crc_;
}

void TAsciiLink::SetCRC(const std::string&) {}

std::string TAsciiLink::CommandLine() const
{
    std::lock_guard lock(fieldsMutex_);
    return commandLine_;
}

void TAsciiLink::SetCommandLine(const std::string& line)
{
    {
        std::lock_guard lock(fieldsMutex_);
        if (line == commandLine_)
            return;
        commandLine_ = line;
    }
    UpdateQueryString();
}

void TAsciiLink::SetUnitID(int32_t id)
{
    // exchange stores the new id and returns the old one, so setting 1 over 1 rebuilds nothing.
    if (unitID_.exchange(id) != id)
        UpdateQueryString();
}

std::string TAsciiLink::STX1() const
{
    std::lock_guard lock(fieldsMutex_);
    return stx1_;
}

void TAsciiLink::SetSTX1(const std::string& stx1)
{
    std::lock_guard lock(fieldsMutex_);
    stx1_ = stx1;
}

std::vector<std::string> TAsciiLink::EmulBitArray() const
{
    std::lock_guard lock(fieldsMutex_);
    return emulBitArray_;
}

void TAsciiLink::SetEmulBitArray(std::vector<std::string> list)
{
    std::lock_guard lock(fieldsMutex_);
    emulBitArray_ = std::move(list);
}

std::vector<std::string> TAsciiLink::EmulIntArray() const
{
    std::lock_guard lock(fieldsMutex_);
    return emulIntArray_;
}

void TAsciiLink::SetEmulIntArray(std::vector<std::string> list)
{
    std::lock_guard lock(fieldsMutex_);
    emulIntArray_ = std::move(list);
}

std::vector<std::string> TAsciiLink::EmulLongArray() const
{
    std::lock_guard lock(fieldsMutex_);
    return emulLongArray_;
}

void TAsciiLink::SetEmulLongArray(std::vector<std::string> list)
{
    std::lock_guard lock(fieldsMutex_);
    emulLongArray_ = std::move(list);
}

// ---- Line operations --------------------------------------------------------------------

void TAsciiLink::ErrMessage(const std::string& text)
{
    SetStatus(text);
    ++errorCounter_;
}

std::string TAsciiLink::CalcCRC(const std::string& text)
{
    return af::CalcCRC(text);
}

void TAsciiLink::UpdateQueryString()
{
    std::lock_guard lock(fieldsMutex_);
    const std::string unit = af::Hex2(unitID_.load());
    // The checksum covers unit and command line but not STX. SetSTX does not rebuild, so a new STX
    // enters the query only at the next change of command line or unit.
    crc_ = af::CalcCRC(unit + commandLine_);
    queryString_ = stx_ + unit + commandLine_ + crc_;
}

bool TAsciiLink::LockRefused(const ExchangeGuard& guard)
{
    // Held lock: nothing is reported.
    if (guard.Held())
        return false;
    ErrMessage(kTextLockBusy);
    return true;
}

bool TAsciiLink::ConnectToPort(int32_t speed)
{
    // Opens the port but leaves Active as it was; only portOpen_ records the open port.
    ExchangeGuard guard(exchangeLock_, -1);
    return ConnectLocked(speed);
}

bool TAsciiLink::ConnectLocked(int32_t speed)
{
    // Asks the port, not Active, so a port opened through ConnectToPort, or a vanished device
    // still reported open, also refuses.
    if (port_->IsOpen()) {
        ErrMessage(kTextAlreadyOpen);
        return false;
    }
    // The speed must be in kLinkSpeeds: 57600 passes, while 57601 is refused before any open.
    if (!IsLinkSpeed(speed)) {
        ErrMessage(kTextBadSpeed);
        return false;
    }
    // The port layer closes the port again when its settings fail, so a later try can open it.
    switch (port_->Open(PortName(), LineSettings{.baudRate = speed, .rtsControlOff = true})) {
    case OpenResult::Ok:
        break;
    case OpenResult::CannotOpen:
        ErrMessage(kTextCannotOpen);
        return false;
    case OpenResult::CannotGetSettings:
        ErrMessage(kTextCannotGetSettings);
        return false;
    case OpenResult::CannotSetSettings:
        ErrMessage(kTextCannotSetSettings);
        return false;
    }
    // The time-outs bound each one-byte read at 130 ms. The purge drops bytes that arrived before
    // the first request.
    port_->SetTimeouts(kPortTimeouts);
    port_->Purge();
    portOpen_.store(true);
    return true;
}

bool TAsciiLink::SendString(const std::string& text)
{
    // A quick check without the lock; SendLocked repeats it under the lock because
    // SetActive(false) may run while this waits.
    if (!active_.load())
        return false;
    ExchangeGuard guard(exchangeLock_, kLockWaitMs);
    return !LockRefused(guard) && SendLocked(text);
}

bool TAsciiLink::SendLocked(const std::string& text)
{
    if (!active_.load())
        return false;
    // A request that does not fit the send buffer is refused whole, never cut.
    if (text.size() + 1 > kSendBufferSize) {
        // Refused sends are counted as sends too. A 99-character text plus CR fits the 100 bytes,
        // while 100 characters are refused.
        ++sendCounter_;
        ErrMessage(kTextSendFailed);
        return false;
    }
    const std::string buffer = text + kCR;
    // Drops stale bytes left from an earlier exchange, so the reply read next starts clean.
    port_->Purge();
    const int written = port_->Write(reinterpret_cast<const uint8_t*>(buffer.data()), static_cast<int>(buffer.size()));
    // What came in while the request went out (a half-duplex line hears itself) is not a reply.
    port_->Drain();
    port_->Purge();
    ++sendCounter_;
    // Capture is on only inside GetQueryRezLocked with a frame ring set.
    if (capture_.on) {
        capture_.request = buffer;
        capture_.sent = written == static_cast<int>(buffer.size());
        capture_.sentAtUs = clock_.TickUs();
    }
    // A short write or -1 counts as a failed send.
    if (written == static_cast<int>(buffer.size())) {
        SetStatus("Send() OK");
        return true;
    }
    ErrMessage(kTextSendFailed);
    return false;
}

std::string TAsciiLink::ReciveString()
{
    // Checks the open flag rather than Active.
    if (!portOpen_.load())
        return {};
    ExchangeGuard guard(exchangeLock_, kLockWaitMs);
    // ok is dropped here, so an empty reply line and a failure both return ""; only Status and the
    // error counter tell them apart.
    bool ok = false;
    return LockRefused(guard) ? std::string() : ReceiveLocked(ok);
}

std::string TAsciiLink::ReceiveLocked(bool& ok)
{
    ok = false;
    if (!portOpen_.load())
        return {};
    // One limit for the whole line, measured from here on the link's clock rather than per byte.
    const int64_t start = clock_.TickMs();
    std::string line;
    // Whatever way the receive ends, the monitor keeps the bytes that came.
    const auto keep = [this, &line] {
        if (capture_.on)
            capture_.line = capture_.ended ? line + kCR : line;
    };
    for (;;) {
        uint8_t byte = 0;
        // Each read waits at most about 130 ms, so the time check below runs at least that often.
        const int got = port_->Read(&byte, 1);
        if (got == 1 && capture_.on && !capture_.gotByte) {
            capture_.gotByte = true;
            capture_.firstByteAtUs = clock_.TickUs();
        }
        // Only a line ended by CR sets ResultStr and ok.
        if (got == 1 && byte == kCR) {
            capture_.ended = true;
            keep();
            SetResultStr(line);
            SetStatus("Recive() OK");
            ok = true;
            return line;
        }
        if (got == 1) {
            line += static_cast<char>(byte);
            // Up to 900 characters may precede the CR. The 901st non-CR byte fails the receive
            // with no result.
            if (line.size() > kMaxReplyChars) {
                capture_.tooLong = true;
                keep();
                ErrMessage(kTextReplyTooLong);
                return {};
            }
        }
        // A failed read (the line has gone away) ends the wait at once instead of spinning.
        if (got < 0 || clock_.TickMs() - start > kLineTimeMs) {
            keep();
            ErrMessage(kTextReceiveFailed);
            return {};
        }
    }
}

bool TAsciiLink::SendCommand(std::string& answer)
{
    // Held across send and receive, so no other user's request can come between them.
    ExchangeGuard guard(exchangeLock_, kLockWaitMs);
    return !LockRefused(guard) && SendCommandLocked(answer);
}

bool TAsciiLink::SendCommandLocked(std::string& answer)
{
    // A failed send skips the receive and leaves answer unchanged.
    if (!SendLocked(QueryString()))
        return false;
    bool ok = false;
    answer = ReceiveLocked(ok);
    return ok;
}

bool TAsciiLink::GetQueryRez(std::string& answer)
{
    ExchangeGuard guard(exchangeLock_, kLockWaitMs);
    return !LockRefused(guard) && GetQueryRezLocked(answer);
}

bool TAsciiLink::GetQueryRezLocked(std::string& answer)
{
    FrameRing* frames = frames_.load(std::memory_order_relaxed);
    // The record time is wall-clock; reply intervals use the link's clock.
    const int64_t startUs = frames ? WallClockMicroseconds() : 0;
    // Resets the capture so nothing from the previous exchange leaks into this record.
    capture_ = ExchangeCapture{};
    capture_.on = frames != nullptr;
    const bool received = SendCommandLocked(answer);
    // Without a line there is nothing to check; received false already decides the outcome.
    const af::ReplyCheck check = received ? af::CheckReply(STX1(), answer) : af::ReplyCheck::Ok;
    if (frames)
        RecordExchange(*frames, startUs, received, static_cast<int>(check));
    // Turned off so plain SendString or ReciveString calls fill no capture.
    capture_.on = false;
    if (!received)
        return false;
    if (check != af::ReplyCheck::Ok) {
        // A reply that fails validation sets Status but does not raise the error counter.
        SetStatus(af::ReplyCheckText(check));
        return false;
    }
    return true;
}

// Written after the exchange, so the bytes on the wire and their timing are those without it.
void TAsciiLink::RecordExchange(FrameRing& frames, int64_t startUs, bool received, int check)
{
    const auto bytes = [](const std::string& text) {
        return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    };
    FrameRecord record;
    record.protocol = FrameProtocol::Ascii;
    record.timeUs = startUs;
    record.SetRequest(bytes(capture_.request));
    record.SetReply(bytes(capture_.line));
    // Both times come from the link's clock: sent at 1000 µs and first byte at 4500 µs give 3500.
    if (capture_.gotByte)
        record.replyUs = static_cast<int32_t>(capture_.firstByteAtUs - capture_.sentAtUs);
    // The send failure is decided first. Then, without a CR, no bytes means NoAnswer, over 900
    // means BadReply, and a partial line means ShortReply.
    if (!capture_.sent) {
        record.outcome = FrameOutcome::SendFailed;
    } else if (!capture_.ended) {
        record.outcome = capture_.line.empty() ? FrameOutcome::NoAnswer
                         : capture_.tooLong    ? FrameOutcome::BadReply
                                               : FrameOutcome::ShortReply;
    } else if (received) {
        switch (static_cast<af::ReplyCheck>(check)) {
        case af::ReplyCheck::Ok:
            record.outcome = FrameOutcome::Good;
            record.accepted = true;
            break;
        case af::ReplyCheck::TooShort:
            record.outcome = FrameOutcome::ShortReply;
            break;
        case af::ReplyCheck::BadCrc:
            record.outcome = FrameOutcome::BadChecksum;
            break;
        case af::ReplyCheck::NoStx1: {
            // Bytes ahead of the reply's start: noise on the line, not a reply of another shape.
            const size_t start = capture_.line.find(STX1());
            record.outcome = start != std::string::npos ? FrameOutcome::StrayBytes : FrameOutcome::BadReply;
            // Capped to fit uint8_t. STX1 at offset 3 gives StrayBytes with 3; STX1 absent gives
            // BadReply with 0.
            record.strayBytes = static_cast<uint8_t>(std::min<size_t>(start == std::string::npos ? 0 : start, 255));
            break;
        }
        }
    } else {
        record.outcome = FrameOutcome::BadReply;
    }
    // Push returns the record's sequence number.
    lastFrame_.store(frames.Push(record));
}

// ---- Register operations ----------------------------------------------------------------

bool TAsciiLink::Exchange(const std::string& line, std::string& data)
{
    // Held across the command line and the exchange, so a second user of this link can never
    // send the other's request or read the other's reply.
    ExchangeGuard guard(exchangeLock_, kLockWaitMs);
    if (LockRefused(guard))
        return false;
    // Rebuilds QueryString, which GetQueryRezLocked then sends.
    SetCommandLine(line);
    return GetQueryRezLocked(data);
}

bool TAsciiLink::GetIntArray(int32_t start, int32_t count, std::span<int32_t> values, bool isLong)
{
    // Checked before emulation or any exchange, so a too-small span is never written.
    if (!FitsSpan(count, values.size()))
        return false;
    // Emulation answers from the lists without touching the port or the exchange lock.
    if (emulFlag_.load())
        return EmulGetInts(start, count, values, isLong);
    std::string data;
    const std::string line = isLong ? af::ReadLongsCommand(start, count) : af::ReadWordsCommand(start, count);
    if (!Exchange(line, data))
        return false;
    // TooShort fails without a status text. NotHex beeps and sets a status text without counting
    // an error.
    switch (af::DecodeInts(data, count, isLong, values)) {
    case af::DecodeResult::Ok:
        return true;
    case af::DecodeResult::TooShort:
        return false;
    case af::DecodeResult::NotHex:
        Notifier().Beep();
        SetStatus(kTextIntConvert);
        return false;
    }
    return false;
}

bool TAsciiLink::SetIntArray(int32_t start, int32_t count, std::span<const int32_t> values, bool isLong)
{
    if (!FitsSpan(count, values.size()))
        return false;
    if (emulFlag_.load())
        return EmulSetInts(start, count, values, isLong);
    // Only the first count values are sent: a span of 10 with count 3 sends 3.
    const auto written = values.first(CountOf(count));
    std::string data;
    return Exchange(isLong ? af::WriteLongsCommand(start, written) : af::WriteWordsCommand(start, written), data);
}

bool TAsciiLink::GetBitArray(int32_t start, int32_t count, std::span<bool> bits)
{
    if (!FitsSpan(count, bits.size()))
        return false;
    if (emulFlag_.load())
        return EmulGetBits(start, count, bits);
    std::string data;
    // Decoding runs only after a successful exchange.
    return Exchange(af::ReadBitsCommand(start, count), data) && af::DecodeBits(data, count, bits);
}

bool TAsciiLink::SetBitArray(int32_t start, int32_t count, std::span<const bool> bits)
{
    if (!FitsSpan(count, bits.size()))
        return false;
    if (emulFlag_.load())
        return EmulSetBits(start, count, bits);
    std::string data;
    return Exchange(af::WriteBitsCommand(start, bits.first(CountOf(count))), data);
}

// ---- Emulation --------------------------------------------------------------------------

bool TAsciiLink::EmulGetInts(int32_t start, int32_t count, std::span<int32_t> values, bool isLong)
{
    // Reading under the field lock keeps a concurrent SetEmul... from swapping the list mid-read.
    std::lock_guard lock(fieldsMutex_);
    const auto& list = isLong ? emulLongArray_ : emulIntArray_;
    for (std::size_t k = 0; k < CountOf(count); ++k)
        values[k] = EntryValue(list, static_cast<int64_t>(start) + static_cast<int64_t>(k));
    return true;
}

bool TAsciiLink::EmulSetInts(int32_t start, int32_t count, std::span<const int32_t> values, bool isLong)
{
    // A negative address has no entry to write.
    if (start < 0)
        return false;
    std::lock_guard lock(fieldsMutex_);
    auto& list = isLong ? emulLongArray_ : emulIntArray_;
    for (std::size_t k = 0; k < CountOf(count); ++k)
        StoreEntry(list, static_cast<std::size_t>(start) + k, std::to_string(values[k]));
    return true;
}

bool TAsciiLink::EmulGetBits(int32_t start, int32_t count, std::span<bool> bits)
{
    std::lock_guard lock(fieldsMutex_);
    for (std::size_t k = 0; k < CountOf(count); ++k)
        bits[k] = EntryValue(emulBitArray_, static_cast<int64_t>(start) + static_cast<int64_t>(k)) != 0;
    return true;
}

bool TAsciiLink::EmulSetBits(int32_t start, int32_t count, std::span<const bool> bits)
{
    if (start < 0)
        return false;
    std::lock_guard lock(fieldsMutex_);
    for (std::size_t k = 0; k < CountOf(count); ++k)
        StoreEntry(emulBitArray_, static_cast<std::size_t>(start) + k, bits[k] ? "1" : "0");
    return true;
}

} // namespace orvex
