// The firmware transfer to the box: the file (BIN as it is, HEX as an image
// from address 0) in numbered blocks of at most 1000 bytes, each refused block
// sent up to three times, then the CRC-16/X-25 of everything sent as the check
// value. The progress of the DownloaderLink record goes from 0 to 30.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/serial/item_link.h"
#include "pd/engine/pd_items.h"
#include "pd/engine/pd_result.h"

namespace kv::pd {

constexpr size_t BLOCK_SIZE = 1000;
constexpr int BLOCK_SENDS = 3;           // sends of one block before it has failed
constexpr int TRANSFER_PROGRESS_END = 30;

// The running CRC-16/X-25 register over more bytes (no final complement).
uint16_t Crc16Update(uint16_t crc, const uint8_t* bytes, size_t count);

// The progress after `sent` of `total` bytes: (3 * (sent * 100 / total)) / 10.
int TransferProgress(uint64_t sent, uint64_t total);

enum class FirmwareKind { Bin, Hex };

// By the text after the last "." of the path (the whole path without one):
// exactly "hex" is a HEX file, anything else is sent as it is.
FirmwareKind FirmwareKindOf(const std::string& path);

// A HEX file read whole into the box's image: positions 0 upwards, 0xFF where
// no record wrote, only the records' 16-bit address fields used; extended
// address and start records do not move data (they only raise the image's
// end), an end-of-file record ends the reading, lines not starting with ":"
// are skipped. A record with a character that is not a hex digit, a line
// shorter than its fields or a wrong checksum refuses the file, and so does a
// data record that lands on a position written under another extended
// address (two 64 KiB segments folded onto one another would mix): data of
// one base, whichever it is, and later data of the same base over earlier
// data are fine.
struct BoxHexImage {
    PdResult result;             // FirmwareFile with "<file> 第<n>行" on a bad record
    std::vector<uint8_t> image;  // positions 0 .. end - 1
    int badLine = 0;             // 1-based line of the refused record
};
BoxHexImage ReadBoxHexImage(const std::string& path);
BoxHexImage ParseBoxHexText(const std::string& text, const std::string& nameForMessages);

// What a transfer sends: the BIN path (read block by block) or the HEX image.
struct Firmware {
    FirmwareKind kind = FirmwareKind::Bin;
    std::string path;
    std::vector<uint8_t> hexImage;
};

// Checks the file before anything is sent: a HEX file is read whole (and
// refused on a bad record or an empty image), a BIN file must open and hold
// at least one byte.
PdResult PrepareFirmware(const std::string& path, Firmware& firmware);

// Everything a transfer needs besides the firmware.
struct TransferContext {
    kv::serial::ItemLink& link;
    DownloaderLink& downloader;
    const std::atomic<bool>* cancel = nullptr;  // checked before each block
};

// Sends the blocks and then the check value. The first block that fails ends
// the transfer (nothing more is sent, no check value), in both paths. Ok only
// when every block and the check value were accepted; the check value is
// then in the DownloaderLink record.
PdResult TransferBinImage(TransferContext& context, const std::string& path);
PdResult TransferHexImage(TransferContext& context, const std::vector<uint8_t>& image);
PdResult TransferFirmware(TransferContext& context, const Firmware& firmware);
// Reads the file and transfers it: progress 0, then the path its extension takes.
PdResult TransferFirmware(TransferContext& context, const std::string& path);

// One block request: CMD_FILE_DATA with one item numbered `number`.
kv::serial::S_ProtocolFrameDef BlockRequest(uint16_t number, const uint8_t* data, size_t count);

}  // namespace kv::pd
