/*
 * TModBUS runs Modbus request and reply exchanges with one device over a ByteLink, a SerialPort
 * when none is given. Connect opens the link at a checked speed, loads timeouts from an INI file
 * named after the port, and works out the silent gap required before each request. Every command
 * goes through ExecCommand: it builds address, function and payload in TxBuf; SendComBlock appends
 * the CRC and writes after the gap; ReciveComBlock hunts for the device address and reads the
 * reply into RxBuf and the caller's span. When a FrameRing is set, RecordExchange then stores the
 * exchange with its outcome. ReadWord, ReadFloat and WriteFloat validate the reply on top of that.
 */
#include "Modbusio.h"

#include "IniFile.h"
#include "SerialPort.h"
#include "UserNotifier.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

namespace orvex {

namespace {

const char* const kWrongSpeed = "Попытка соединения с неправильной скоростью!";
const char* const kWrongSpeedCaption = "Фатальная ошибка!";
const char* const kCannotOpen = "Не могу открыть COM-порт.\n\rВозможно, он используется\n\rдругой программой.";
const char* const kCannotGetState = "Не могу узнать состояние порта.";
const char* const kCannotSetState = "Не могу установить параметры порта.";
const char* const kNotConnected = "Поорт не подключен!";
const char* const kBlockTooLarge = "Попытка передать слишком большой блок информации!";
const char* const kSendFailed = "Не удалось послать блок информации.";
const char* const kStrayBytes = "Неправильный ответ контроллера. Проверте аппаратуру.";
const char* const kNoAnswer = "Нет ответа от контроллера. Проверте аппаратуру.";
const char* const kFunctionReadFailed = "Ответ не передан полностью. Проверте аппаратуру.";
const char* const kFunctionMissing = "Ответ передан не полностью. Проверте аппаратуру.";
const char* const kUnexpectedReply = "Неожиданный ответ";
const char* const kBodyReadFailed = "Ответ не передан полностью (bCounter). Проверте аппаратуру.";
const char* const kBusy = "Выполнение предыдущей команды еще не завершено.";
const char* const kBusyCaption = "Ошибка";
const char* const kBadReply = "Неправильный ответ на запрос.";
const char* const kSendFault = "Ошибка в SendComBlock";
const char* const kReceiveFault = "Ошибка в ReciveComBlock";

constexpr uint8_t kReadHoldingRegisters = 3;
constexpr uint8_t kWriteMultipleRegisters = 16;
// Only this many RxBuf bytes are zeroed before a receive; ExecCommand has already cleared the
// whole buffer.
constexpr int kClearedRxBytes = 512;
constexpr int kReadReplyBuffer = 32;
constexpr int kWriteReplyBuffer = 100;
// A write-multiple echo is address, function, start, count and CRC: 1 + 1 + 2 + 2 + 2 = 8 bytes.
// An exception reply is address, function with the top bit set, code and CRC: 5 bytes.
constexpr int kEchoLength = 8;
constexpr int kExceptionLength = 5;
constexpr uint8_t kExceptionBit = 0x80;
// The most sleeping KeepFrameGap spends restarting the gap on a line that keeps talking.
constexpr std::chrono::microseconds kMaxLineSettle = std::chrono::milliseconds(TModBUS::kReplyWindowMs);

const char* const kTimeoutSection = "timeouts";
const char* const kFrameGapKey = "FrameGap";

struct TimeoutKey {
    const char* key;
    int def;
    int min;
    int max;
    // Points at the LinkTimeouts member the key fills, so LoadTimeouts can set all five from this
    // table in one loop.
    int LinkTimeouts::*field;
};

// A total limit of zero would mean "wait for ever": the constants start at 1 ms.
constexpr TimeoutKey kTimeoutKeys[] = {
    {"RInterval", 10, 1, TModBUS::kMaxIntervalMs, &LinkTimeouts::readIntervalMs},
    {"RMult", 7, 0, TModBUS::kMaxMultiplierMs, &LinkTimeouts::readMultiplierMs},
    {"RConst", 40, 1, TModBUS::kMaxConstantMs, &LinkTimeouts::readConstantMs},
    {"WMult", 7, 0, TModBUS::kMaxMultiplierMs, &LinkTimeouts::writeMultiplierMs},
    {"WConst", 30, 1, TModBUS::kMaxConstantMs, &LinkTimeouts::writeConstantMs},
};

uint8_t HighByte(unsigned value)
{
    return static_cast<uint8_t>((value >> 8) & 0xFF);
}
uint8_t LowByte(unsigned value)
{
    return static_cast<uint8_t>(value & 0xFF);
}

// The CRC stored after the first length bytes of frame matches them.
bool CrcMatches(std::span<const uint8_t> frame, int length)
{
    // length counts the bytes before the CRC, and frame must hold length + 2 bytes; the CRC's low
    // byte comes first.
    const uint16_t crc = TModBUS::GetCRC(frame.data(), length);
    return frame[length] == LowByte(crc) && frame[length + 1] == HighByte(crc);
}

} // namespace

// Replaces a null link with a SerialPort and an empty sleeper with a real thread sleep; otherwise
// the given link, clock and sleeper are used.
TModBUS::TModBUS(std::unique_ptr<ByteLink> link, const Clock& clock, Sleeper sleep)
    : link_(link ? std::move(link) : std::make_unique<SerialPort>()),
      clock_(clock),
      sleep_(std::move(sleep))
{
    if (!sleep_)
        sleep_ = [](std::chrono::microseconds time) { std::this_thread::sleep_for(time); };
}

TModBUS::~TModBUS()
{
    Disconnect();
}

// Only the part after the last '/' is kept: "/dev/ttyS0" gives "ttyS0SET.INI".
std::string TModBUS::TimeoutFileName(const std::string& portName)
{
    const auto slash = portName.find_last_of('/');
    const std::string base = slash == std::string::npos ? portName : portName.substr(slash + 1);
    return base + "SET.INI";
}

// Each value is clamped into its key's range, so an RConst of 0 in the file becomes 1 ms and
// FrameGap stays within 0..kMaxFrameGapMs.
TModBUS::FileTimeouts TModBUS::LoadTimeouts() const
{
    const IniFile file(TimeoutFileName(PortName));
    FileTimeouts timeouts;
    for (const TimeoutKey& entry : kTimeoutKeys)
        timeouts.link.*entry.field =
            std::clamp(file.ReadInteger(kTimeoutSection, entry.key, entry.def), entry.min, entry.max);
    timeouts.frameGapMs = std::clamp(file.ReadInteger(kTimeoutSection, kFrameGapKey, 0), 0, kMaxFrameGapMs);
    return timeouts;
}

// The speed is checked before anything is closed, so a wrong speed leaves an open link as it was.
// Disconnect runs before Open, so after an open failure the link is closed and LastError names the
// step that failed.
bool TModBUS::Connect(int32_t baudRate)
{
    if (!IsLinkSpeed(baudRate)) {
        Notifier().ShowMessage(kWrongSpeed, kWrongSpeedCaption, MessageKind::Error);
        return false;
    }
    Disconnect();
    switch (link_->Open(PortName, {baudRate, false})) {
    case OpenResult::Ok:
        break;
    case OpenResult::CannotOpen:
        LastError = kCannotOpen;
        return false;
    case OpenResult::CannotGetSettings:
        LastError = kCannotGetState;
        return false;
    case OpenResult::CannotSetSettings:
        LastError = kCannotSetState;
        return false;
    }
    const FileTimeouts timeouts = LoadTimeouts();
    timeouts_ = timeouts.link;
    // The gap is kFrameGapChars characters of kBitsPerChar bits at the given speed, rounded up to
    // whole microseconds, and never less than the file's FrameGap. Example: 40 bits at 9600 baud
    // give ceil(4166.7) = 4167 µs.
    const auto gap = std::chrono::microseconds(
        static_cast<int64_t>(std::ceil(kFrameGapChars * kBitsPerChar * 1e6 / static_cast<double>(baudRate))));
    frameGap_ = std::max<std::chrono::microseconds>(gap, std::chrono::milliseconds(timeouts.frameGapMs));
    link_->SetTimeouts(timeouts_);
    // Bytes left in the link from before are dropped before first use.
    link_->Purge();
    MarkLineQuiet();
    BaudRate = baudRate;
    // Set last, once the link is fully configured; the send and the receive check Connected.
    PortHandle = link_.get();
    Connected = true;
    return true;
}

void TModBUS::Disconnect()
{
    if (link_->IsOpen())
        link_->Close();
    PortHandle = nullptr;
    Connected = false;
}

// Modbus CRC-16: starts at 0xFFFF, reflected polynomial 0xA001, eight shifts per byte.
uint16_t TModBUS::GetCRC(const uint8_t* bytes, int length)
{
    uint16_t crc = 0xFFFF;
    for (int i = 0; i < length; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

// frame may point into TxBuf itself, as it does when ExecCommand calls, in which case nothing is
// copied. The two CRC bytes go into TxBuf at length and length + 1.
bool TModBUS::SendComBlock(const uint8_t* frame, int length)
{
    try {
        if (!Connected) {
            LastError = kNotConnected;
            return false;
        }
        if (length > kMaxFrame || length < 0) {
            LastError = kBlockTooLarge;
            return false;
        }
        if (frame != TxBuf.data())
            std::memmove(TxBuf.data(), frame, static_cast<size_t>(length));
        KeepFrameGap();
        // Input is purged after the gap, so a late byte from before the request cannot be taken as
        // the start of its reply.
        PortHandle->Purge();
        const uint16_t crc = GetCRC(TxBuf.data(), length);
        TxBuf[length] = LowByte(crc);
        TxBuf[length + 1] = HighByte(crc);
        if (PortHandle->Write(TxBuf.data(), length + 2) != length + 2) {
            LastError = kSendFailed;
            return false;
        }
        // No wait for the reply here: the receive reads it as it arrives.
        PortHandle->Drain();
        // Drain waits until the request has gone out. The purge then drops anything received
        // meanwhile, and sentAtUs_ is taken after it as the base of the reply time.
        PortHandle->Purge();
        MarkLineQuiet();
        sentAtUs_ = clock_.TickUs();
        return true;
    } catch (...) {
        // An exception from the link sets FaultFlag and FaultText, apart from LastError, and the
        // send reports failure.
        FaultFlag = true;
        FaultText = kSendFault;
        return false;
    }
}

// Reads one byte at a time until the device address shows up, within kReplyWindowMs on clock_.
// Bytes before it count as stray and, while the monitor records, are kept in stray_ up to its
// size. More than kStrayBytesAllowed of them ends the hunt with kStrayBytes. The first byte of any
// kind sets firstByteAtUs_ once per exchange. On success RxBuf[0] holds the address.
bool TModBUS::HuntReplyStart()
{
    const int64_t start = clock_.TickMs();
    int strayBytes = 0;
    while (clock_.TickMs() - start < kReplyWindowMs) {
        const int n = PortHandle->Read(&RxBuf[0], 1);
        // A line that fails (device gone) will not answer within the window either.
        if (n < 0)
            break;
        // An empty read just tries again until the window runs out.
        if (n == 0)
            continue;
        if (frames_ && !gotByte_) {
            firstByteAtUs_ = clock_.TickUs();
            gotByte_ = true;
        }
        if (RxBuf[0] == DevAddr)
            return true;
        if (frames_ && strayCount_ < static_cast<int>(stray_.size()))
            stray_[static_cast<size_t>(strayCount_++)] = RxBuf[0];
        if (++strayBytes > kStrayBytesAllowed) {
            LastError = kStrayBytes;
            return false;
        }
    }
    LastError = kNoAnswer;
    return false;
}

// Sleeps for what remains of frameGap_ since quietSinceUs_. Example: a 4 ms gap with 1 ms of quiet
// behind it gives a 3 ms sleep. If bytes arrived meanwhile, they are purged and a full gap is
// waited again, until kMaxLineSettle of sleep has been spent.
void TModBUS::KeepFrameGap()
{
    using std::chrono::microseconds;
    microseconds wait = frameGap_ - microseconds(clock_.TickUs() - quietSinceUs_);
    microseconds slept{0};
    for (;;) {
        if (wait.count() > 0) {
            sleep_(wait);
            slept += wait;
        }
        // Bytes that came in meanwhile (a slave still talking) mean the line was not quiet:
        // the gap starts again, but a line that never stops holds the request back only so long.
        if (PortHandle->WaitingBytes() <= 0 || slept >= kMaxLineSettle)
            return;
        PortHandle->Purge();
        wait = std::max(frameGap_, microseconds(1));
    }
}

// k is the count of bytes already in RxBuf. For a read, the byte count at RxBuf[2] fixes the
// length as 3 + count + 2, so a count of 4 gives 9. A write's echo is always 8, and for any other
// function nothing more is read here. Returns -1 on a link failure, or k unchanged when the count
// byte did not come.
int TModBUS::ReadImpliedRest(int k)
{
    int expected = k;
    if (FuncCode == kReadHoldingRegisters) {
        const int got = PortHandle->Read(&RxBuf[k], 1);
        if (got <= 0)
            return got < 0 ? -1 : k;
        ++k;
        expected = 3 + RxBuf[2] + 2;
    } else if (FuncCode == kWriteMultipleRegisters) {
        expected = kEchoLength;
    }
    // One read: it ends when the rest is in, or when the line falls silent for the inter-byte
    // limit after a byte, or at the read's total limit.
    if (expected > k) {
        const int got = PortHandle->Read(&RxBuf[k], expected - k);
        if (got < 0)
            return -1;
        k += got;
    }
    return k;
}

// Takes bytes already waiting beyond the implied length without waiting for more, stopping at
// kReplyCutOff.
int TModBUS::ReadWhileWaiting(int k)
{
    while (k < kReplyCutOff) {
        const int waiting = PortHandle->WaitingBytes();
        if (waiting <= 0)
            break;
        const int got = PortHandle->Read(&RxBuf[k], std::min(waiting, kReplyCutOff - k));
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        k += got;
    }
    return k;
}

// Whatever the outcome, the line is marked quiet after the receive, so the next request's gap
// counts from here.
bool TModBUS::ReciveComBlock(std::span<uint8_t> reply)
{
    try {
        if (!Connected) {
            LastError = kNotConnected;
            return false;
        }
        RxCount = 0;
        std::fill_n(RxBuf.begin(), kClearedRxBytes, 0);
        const bool received = ReceiveReply(reply);
        MarkLineQuiet();
        return received;
    } catch (...) {
        FaultFlag = true;
        FaultText = kReceiveFault;
        return false;
    }
}

// frameBytes_ tracks how far the reply got, for RecordExchange: 0 with no address, 1 after it, 2
// with the function byte, then the whole length. A reply at or above kReplyCutOff is purged and
// reported as received without any copy, so RxCount stays 0 and the callers' length checks fail on
// it. Otherwise at most reply.size() bytes are copied, and RxCount is that count.
bool TModBUS::ReceiveReply(std::span<uint8_t> reply)
{
    frameBytes_ = 0;
    if (!HuntReplyStart())
        return false;
    frameBytes_ = 1;
    const int n = PortHandle->Read(&RxBuf[1], 1);
    if (n != 1 || RxBuf[1] != FuncCode) {
        // n < 0 means the link failed, 0 that no function byte came in time, and 1 a wrong
        // function byte.
        LastError = n < 0 ? kFunctionReadFailed : n == 0 ? kFunctionMissing : kUnexpectedReply;
        if (n == 1)
            frameBytes_ = 2;
        // An exception reply is read to its end, so that the next request finds a quiet line.
        if (n == 1 && RxBuf[1] == (FuncCode | kExceptionBit))
            frameBytes_ += std::max(PortHandle->Read(&RxBuf[2], kExceptionLength - 2), 0);
        return false;
    }
    frameBytes_ = 2;
    int k = ReadImpliedRest(2);
    if (k >= 0)
        k = ReadWhileWaiting(k);
    if (k < 0) {
        LastError = kBodyReadFailed;
        return false;
    }
    frameBytes_ = k;
    if (k >= kReplyCutOff) {
        PortHandle->Purge();
        return true;
    }
    const int delivered = std::min<int>(k, static_cast<int>(reply.size()));
    std::copy_n(RxBuf.begin(), delivered, reply.begin());
    RxCount = delivered;
    return true;
}

// Returns true whenever the command was not refused as busy, even if the send or the receive
// failed. Callers judge the exchange by LastError and RxCount. Busy stays set until both halves
// and the recording are done.
bool TModBUS::ExecCommand(std::span<const uint8_t> payload, std::span<uint8_t> reply)
{
    if (Busy) {
        Notifier().ShowMessage(kBusy, kBusyCaption, MessageKind::Error);
        return false;
    }
    Busy = true;
    LastError.clear();
    FaultText.clear();
    FaultFlag = false;
    TxBuf.fill(0);
    RxBuf.fill(0);
    // A receive that never starts (link closed) must not leave the last exchange's count behind.
    RxCount = 0;
    TxBuf[0] = LowByte(static_cast<unsigned>(DevAddr));
    TxBuf[1] = FuncCode;
    // The payload is cut so that address, function and the two CRC bytes still fit in TxBuf.
    const size_t copied = std::min(payload.size(), TxBuf.size() - 4);
    std::copy_n(payload.begin(), copied, TxBuf.begin() + 2);
    // The monitor's clock readings are taken only while it records.
    const int64_t startUs = frames_ ? WallClockMicroseconds() : 0;
    strayCount_ = 0;
    frameBytes_ = 0;
    gotByte_ = false;
    // Both halves report through LastError and RxCount; SendComBlock refuses an oversized frame.
    const int length = static_cast<int>(std::min<size_t>(payload.size() + 2, TxBuf.size()));
    const bool sent = SendComBlock(TxBuf.data(), length);
    ReciveComBlock(reply);
    if (frames_)
        RecordExchange(startUs, sent, length);
    Busy = false;
    return true;
}

// Written after the exchange, so the bytes on the wire and their timing are those without it.
void TModBUS::RecordExchange(int64_t startUs, bool sent, int requestLength)
{
    FrameRecord record;
    record.protocol = FrameProtocol::Modbus;
    record.timeUs = startUs;
    // The request is recorded with its two CRC bytes, as it went on the wire.
    record.SetRequest({TxBuf.data(), static_cast<size_t>(std::min(requestLength + 2, kMaxFrame + 2))});
    const auto frame =
        std::span<const uint8_t>(RxBuf.data(), static_cast<size_t>(std::clamp(frameBytes_, 0, kBufferSize)));
    record.SetReply({stray_.data(), static_cast<size_t>(strayCount_)}, frame);
    record.strayBytes = static_cast<uint8_t>(std::min(strayCount_, 255));
    if (gotByte_)
        record.replyUs = static_cast<int32_t>(firstByteAtUs_ - sentAtUs_);
    // The order decides the outcome. A failed send comes first, then no frame (stray bytes or
    // silence), then a reply too short for a function byte, then an exception. For the right
    // function, the length, CRC and acceptance checks follow, and anything else stays BadReply.
    // Example: reading 2 registers, a 9-byte reply with byte count 4 and a valid CRC is Good, or
    // StrayBytes when bytes came before the address.
    record.outcome = FrameOutcome::BadReply;
    if (!sent) {
        record.outcome = FrameOutcome::SendFailed;
    } else if (frame.empty()) {
        record.outcome = strayCount_ > 0 ? FrameOutcome::StrayBytes : FrameOutcome::NoAnswer;
    } else if (frame.size() < 2) {
        record.outcome = FrameOutcome::ShortReply;
    } else if (frame[1] == (FuncCode | kExceptionBit)) {
        record.outcome = FrameOutcome::Exception;
        record.exceptionCode = frame.size() >= 3 ? frame[2] : 0;
    } else if (frame[1] == FuncCode) {
        // The length the function implies: a read's byte count, a write's echo.
        size_t expected = frame.size();
        if (FuncCode == kReadHoldingRegisters)
            expected = frame.size() >= 3 ? 3u + frame[2] + 2u : 5u;
        else if (FuncCode == kWriteMultipleRegisters)
            expected = kEchoLength;
        if (frame.size() < expected)
            record.outcome = FrameOutcome::ShortReply;
        else if (!CrcMatches(frame, static_cast<int>(expected) - 2))
            record.outcome = FrameOutcome::BadChecksum;
        else if (RxCount >= static_cast<int32_t>(expected) &&
                 (FuncCode != kReadHoldingRegisters || frame[2] == 2 * TxBuf[5])) {
            record.accepted = true;
            record.outcome = strayCount_ > 0 ? FrameOutcome::StrayBytes : FrameOutcome::Good;
        }
    }
    // ExecCommand calls this only with frames_ set. lastFrame_ keeps the sequence number that
    // FrameRing::Annotate takes to add values to this exchange.
    lastFrame_ = frames_->Push(record);
}

// count goes out as one low byte under a zero high byte, so it must be 0..255. The reply is
// accepted only with at least 3 + 2·count + 2 bytes, a matching byte count and a right CRC over
// header and data.
bool TModBUS::ReadRegisters(uint16_t address, int count, std::span<uint8_t> reply)
{
    FuncCode = kReadHoldingRegisters;
    const uint8_t payload[] = {HighByte(address), LowByte(address), 0x00, static_cast<uint8_t>(count)};
    if (!ExecCommand(payload, reply))
        return false;
    // The frame its byte count implies must be all there, for exactly the registers asked for,
    // with a valid CRC; bytes after it are ignored.
    const int byteCount = 2 * count;
    const int frameLength = 3 + byteCount + 2;
    if (RxCount < frameLength || reply[2] != byteCount || !CrcMatches(reply, 3 + byteCount)) {
        LastError = kBadReply;
        return false;
    }
    return true;
}

bool TModBUS::ReadWord(uint16_t address, int32_t& value)
{
    std::array<uint8_t, kReadReplyBuffer> reply{};
    if (!ReadRegisters(address, 1, reply))
        return false;
    // Registers are big-endian: bytes 0x01 0x2C give 300.
    value = reply[3] * 256 + reply[4];
    return true;
}

bool TModBUS::ReadFloat(uint16_t address, float& value)
{
    std::array<uint8_t, kReadReplyBuffer> reply{};
    if (!ReadRegisters(address, 2, reply))
        return false;
    // Two registers form an IEEE 754 float, high word first and each word high byte first: 0x41
    // 0x20 0x00 0x00 reads as 10.0.
    const uint32_t bits =
        (uint32_t(reply[3]) << 24) | (uint32_t(reply[4]) << 16) | (uint32_t(reply[5]) << 8) | reply[6];
    const float read = std::bit_cast<float>(bits);
    // A NaN or infinity is no measurement; one would poison every average it enters.
    if (!std::isfinite(read)) {
        LastError = kBadReply;
        return false;
    }
    value = read;
    return true;
}

// The echo must match the device address, the function, the start address, a count of exactly two
// registers and its CRC. WriteFloat, the caller here, always writes two registers.
bool TModBUS::ValidWriteEcho(std::span<const uint8_t> reply, uint16_t address) const
{
    return RxCount >= kEchoLength && reply[0] == LowByte(static_cast<unsigned>(DevAddr)) &&
           reply[1] == kWriteMultipleRegisters && reply[2] == HighByte(address) && reply[3] == LowByte(address) &&
           reply[4] == 0x00 && reply[5] == 0x02 && CrcMatches(reply, kEchoLength - 2);
}

bool TModBUS::WriteFloat(uint16_t address, float value)
{
    FuncCode = kWriteMultipleRegisters;
    const uint32_t bits = std::bit_cast<uint32_t>(value);
    // Start address, two registers, four data bytes, then the float's bits high byte first, the
    // same order ReadFloat reads.
    const uint8_t payload[] = {HighByte(address),
                               LowByte(address),
                               0x00,
                               0x02,
                               0x04,
                               static_cast<uint8_t>(bits >> 24),
                               static_cast<uint8_t>(bits >> 16),
                               static_cast<uint8_t>(bits >> 8),
                               static_cast<uint8_t>(bits)};
    std::array<uint8_t, kWriteReplyBuffer> reply{};
    if (!ExecCommand(payload, reply))
        return false;
    // The panel took the write only if it echoed it.
    if (!ValidWriteEcho(reply, address)) {
        // An error text from the exchange itself is kept in preference to the generic bad-reply
        // text.
        if (LastError.empty())
            LastError = kBadReply;
        return false;
    }
    return true;
}

} // namespace orvex
