/*
 * Prepares a firmware file and sends it to the box in numbered blocks. A HEX file is parsed up
 * front into a flat image indexed by the 16-bit record addresses, while a BIN file is only checked
 * up front and is streamed from disk during the transfer. Each block goes through SendBlock, which
 * makes up to BLOCK_SENDS attempts. A CRC-16 runs over the bytes sent, and its complement is set
 * as the check value once the last block is accepted. The downloader's progress counter rises from
 * 0 to 30 over the transfer, and the optional cancel flag is tested before each block and before
 * the check value.
 */
#include "pd/engine/pd_transfer.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "common/base/hex_text.h"
#include "common/image/crc16.h"
#include "common/serial/transaction.h"
#include "pd/engine/pd_commands.h"
#include "pd/engine/pd_settings.h"
#include "pd/engine/pd_texts.h"

namespace kv::pd {

using kv::serial::S_ProtocolFrameDef;

uint16_t Crc16Update(uint16_t crc, const uint8_t* bytes, size_t count) {
    return kv::image::Crc16Register(crc, bytes, count);
}

// Maps the transfer to 0..30. Example: 512 of 1024 bytes is 50 %, which gives 15; 99 % gives 29
// after integer division.
int TransferProgress(uint64_t sent, uint64_t total) {
    if (total == 0) return 0;
    const uint64_t percent = sent * 100 / total;
    return static_cast<int>(3 * percent / 10);
}

// Only the exact extension "hex" selects HEX; anything else, even a path without a dot, is treated
// as BIN.
FirmwareKind FirmwareKindOf(const std::string& path) {
    const size_t dot = path.rfind('.');
    const std::string ext = dot == std::string::npos ? path : path.substr(dot + 1);
    return ext == "hex" ? FirmwareKind::Hex : FirmwareKind::Bin;
}

// ---- the box's HEX reader ----

namespace {

constexpr int HexDigit(char c) { return kv::HexDigitValue(c); }

// The byte in characters at and at + 1; -1 when either is no hex digit.
int HexByte(const std::string& line, size_t at) {
    // Callers guarantee that at and at + 1 are inside the line through the length checks made
    // before the call.
    const int high = HexDigit(line[at]);
    const int low = HexDigit(line[at + 1]);
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

BoxHexImage BadRecord(const std::string& name, int line) {
    BoxHexImage out;
    out.badLine = line;
    out.result = PdResult::failed(PdFailure::FirmwareFile,
                                  std::string(text::kBadHexRecord) + name + " 第" + std::to_string(line) + "行");
    return out;
}

}  // namespace

// Lines that do not start with ":" are skipped, and trailing CR, space and tab are trimmed first.
// Parsing stops at the end record or at the end of the text.
BoxHexImage ParseBoxHexText(const std::string& text, const std::string& name) {
    constexpr uint8_t TYPE_DATA = 0;
    constexpr uint8_t TYPE_END = 1;
    constexpr uint8_t TYPE_SEGMENT = 2;  // base = value * 16
    constexpr uint8_t TYPE_LINEAR = 4;   // base = value * 65536
    BoxHexImage out;
    std::vector<uint8_t>& image = out.image;
    // Which base wrote each image position: the base / 16 plus one, 0 where
    // nothing was written. The box's image keeps only the 16-bit addresses,
    // so data of two bases on the same position would overwrite each other.
    std::vector<uint32_t> writer;
    // A segment record's value times 16 and a linear record's value times 65536, both divided by
    // 16: linear 0x0001 gives 0x1000.
    uint32_t base = 0;  // the current extended address / 16
    size_t end = 0;
    std::istringstream in(text);
    std::string line;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
        if (line.empty() || line[0] != ':') continue;
        // ":" count(2) address(4) type(2) data(2 * count) checksum(2)
        if (line.size() < 11) return BadRecord(name, lineNumber);
        const int count = HexByte(line, 1);
        if (count < 0) return BadRecord(name, lineNumber);
        // Example: a record with count 16 needs 11 + 32 = 43 characters.
        const size_t needed = 11 + 2 * static_cast<size_t>(count);
        if (line.size() < needed) return BadRecord(name, lineNumber);
        uint32_t sum = 0;
        std::vector<uint8_t> bytes;  // count, address (2), type, data, checksum
        bytes.reserve(static_cast<size_t>(count) + 5);
        // The count, address, type, data and checksum bytes are summed, and a valid record's sum
        // is 0 modulo 256.
        for (size_t at = 1; at + 1 < needed; at += 2) {
            const int b = HexByte(line, at);
            if (b < 0) return BadRecord(name, lineNumber);
            bytes.push_back(static_cast<uint8_t>(b));
            sum += static_cast<uint32_t>(b);
        }
        if ((sum & 0xFF) != 0) return BadRecord(name, lineNumber);
        const size_t address = static_cast<size_t>(bytes[1]) << 8 | bytes[2];
        const uint8_t type = bytes[3];
        // Every record raises the image's end, whatever its type.
        end = std::max(end, address + static_cast<size_t>(count));
        if (type == TYPE_END) break;
        // Extended addresses do not move data; they only say whose data it is.
        if ((type == TYPE_SEGMENT || type == TYPE_LINEAR) && count == 2) {
            const uint32_t value = static_cast<uint32_t>(bytes[4]) << 8 | bytes[5];
            base = type == TYPE_SEGMENT ? value : value << 12;
            continue;
        }
        if (type != TYPE_DATA) continue;  // start records
        if (image.size() < address + static_cast<size_t>(count)) {
            // Positions no record writes stay 0xFF.
            image.resize(address + static_cast<size_t>(count), 0xFF);
            writer.resize(image.size(), 0);
        }
        for (size_t i = 0; i < static_cast<size_t>(count); ++i) {
            uint32_t& by = writer[address + i];
            // The same base may write a position again and the later data wins. Data at 0x0100
            // under base 0 and again at 0x0100 after linear 0x0001 marks 1 against 0x1001, so the
            // line is refused.
            if (by != 0 && by != base + 1) return BadRecord(name, lineNumber);  // another segment's data
            by = base + 1;
            image[address + i] = bytes[4 + i];
        }
    }
    // end is never below the image's size here, so this only pads the tail with 0xFF up to the
    // highest address any record named.
    image.resize(end, 0xFF);
    out.result = PdResult::done();
    return out;
}

BoxHexImage ReadBoxHexImage(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        BoxHexImage out;
        // A file that cannot be opened gives the transfer-error text.
        out.result = PdResult::failed(PdFailure::FirmwareFile, text::kTransferFailed);
        return out;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return ParseBoxHexText(text.str(), path);
}

// A HEX file is read and parsed now, and an empty image is refused. A BIN file is only opened and
// checked to be non-empty, and it is read again during the transfer.
PdResult PrepareFirmware(const std::string& path, Firmware& firmware) {
    firmware = Firmware{};
    firmware.path = path;
    firmware.kind = FirmwareKindOf(path);
    if (firmware.kind == FirmwareKind::Hex) {
        BoxHexImage hex = ReadBoxHexImage(path);
        if (!hex.result.ok()) return hex.result;
        if (hex.image.empty()) return PdResult::failed(PdFailure::FirmwareFile, text::kTransferFailed);
        firmware.hexImage = std::move(hex.image);
        return PdResult::done();
    }
    std::ifstream in(path, std::ios::binary);
    if (!in || in.peek() == std::ifstream::traits_type::eof())
        return PdResult::failed(PdFailure::FirmwareFile, text::kTransferFailed);
    return PdResult::done();
}

// ---- blocks ----

S_ProtocolFrameDef BlockRequest(uint16_t number, const uint8_t* data, size_t count) {
    S_ProtocolFrameDef frame = kv::serial::MakeRequest(kv::serial::CMD_FILE_DATA);
    kv::serial::AppendItem(frame, number, data, count);
    return frame;
}

namespace {

PdResult TransferError() { return PdResult::failed(PdFailure::Transfer, text::kTransferFailed); }

bool Cancelled(const TransferContext& context) {
    return context.cancel != nullptr && context.cancel->load();
}

// Up to three sends: a failed transaction fails the block at once; a reply
// whose first item the box accepted takes it; anything else (a refusal, or a
// reply without items) sends it again.
bool SendBlock(ItemLink& link, uint16_t number, const uint8_t* data, size_t count) {
    const S_ProtocolFrameDef request = BlockRequest(number, data, count);
    for (int send = 0; send < BLOCK_SENDS; ++send) {
        S_ProtocolFrameDef reply;
        // A failed transaction ends the block at once, without another send.
        if (!RunTransaction(link, request, reply, kv::serial::ClosedPortPolicy::TryAnyway)) return false;
        if (!reply.items.empty() && reply.items.front().status == kv::serial::STATUS_ACCEPTED) return true;
    }
    return false;
}

PdResult FinishTransfer(TransferContext& context, uint16_t crc) {
    // The check value is the complement of the running CRC.
    const uint16_t checkValue = static_cast<uint16_t>(~crc);
    // A cancel arriving after the last block still keeps the check value from being sent.
    if (Cancelled(context)) return PdResult::failed(PdFailure::Cancelled, "cancelled");
    if (!SetCheckValue(context.link, context.downloader, checkValue)) return TransferError();
    return PdResult::done();
}

}  // namespace

PdResult TransferBinImage(TransferContext& context, const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return TransferError();
    const std::streamoff length = in.tellg();
    // A length of 0 and a failed tellg (-1) are both refused.
    if (length <= 0) return TransferError();
    in.seekg(0);
    const uint64_t total = static_cast<uint64_t>(length);
    uint64_t remaining = total;
    uint16_t crc = 0xFFFF;
    uint8_t number = 0;
    std::vector<uint8_t> block(BLOCK_SIZE);
    while (remaining > 0) {
        if (Cancelled(context)) return PdResult::failed(PdFailure::Cancelled, "cancelled");
        const size_t size = static_cast<size_t>(std::min<uint64_t>(remaining, BLOCK_SIZE));
        in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(size));
        // A short read means the file changed size after its length was taken.
        if (static_cast<size_t>(in.gcount()) != size) return TransferError();  // the file shrank under us
        number = static_cast<uint8_t>(number + 1);
        crc = Crc16Update(crc, block.data(), size);
        if (!SendBlock(context.link, number, block.data(), size)) return TransferError();
        remaining -= size;
        // Progress is raised only after the box has accepted the block.
        context.downloader.progress.store(TransferProgress(total - remaining, total));
    }
    return FinishTransfer(context, crc);
}

PdResult TransferHexImage(TransferContext& context, const std::vector<uint8_t>& image) {
    const uint64_t total = image.size();
    if (total == 0) return TransferError();
    uint16_t crc = 0xFFFF;
    uint16_t number = 0;
    uint64_t sent = 0;
    while (sent < total) {
        if (Cancelled(context)) return PdResult::failed(PdFailure::Cancelled, "cancelled");
        const size_t size = static_cast<size_t>(std::min<uint64_t>(total - sent, BLOCK_SIZE));
        const uint8_t* block = image.data() + sent;
        sent += size;
        number = static_cast<uint16_t>(number + 1);
        crc = Crc16Update(crc, block, size);
        // Here progress is raised before the block is sent, so a refused last block leaves the
        // counter at 30.
        context.downloader.progress.store(TransferProgress(sent, total));
        // A lost block ends the transfer: firmware with a hole is no firmware.
        if (!SendBlock(context.link, number, block, size)) return TransferError();
    }
    return FinishTransfer(context, crc);
}

PdResult TransferFirmware(TransferContext& context, const Firmware& firmware) {
    // The counter starts at 0 for each transfer, whichever kind it is.
    context.downloader.progress.store(0);
    return firmware.kind == FirmwareKind::Hex ? TransferHexImage(context, firmware.hexImage)
                                              : TransferBinImage(context, firmware.path);
}

// This overload reads and checks the file itself and then sends it like a prepared firmware.
PdResult TransferFirmware(TransferContext& context, const std::string& path) {
    context.downloader.progress.store(0);
    Firmware firmware;
    const PdResult prepared = PrepareFirmware(path, firmware);
    if (!prepared.ok()) return prepared;
    return TransferFirmware(context, firmware);
}

}  // namespace kv::pd
