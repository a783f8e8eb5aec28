// The boot tool's own user-visible texts, byte-exact (UTF-8). The window, the
// command line and the engine all take them from here.
#pragma once

namespace kv::boot::text {

// Status lines.
inline constexpr const char* kSelectConfig = "Please select the valid config ................... \r\n";
// Starts and ends with CRLF so it stands on a line of its own within the status text.
inline constexpr const char* kSeparator =
    "\r\n//- - - - - - - - - - - - - - - - - - - - - - - - - - - -- - - - - - - - - - -\r\n";
// Takes one int through %d.
inline constexpr const char* kChipCountFormat = "Chip count: %d \r\n";
// Ends with a blank for the value that follows; the tail's data bits, parity and stop bits are
// fixed text, not read from the port.
inline constexpr const char* kUartConfigHead = "Uart config(baud,data,check,stop): ";
inline constexpr const char* kUartConfigTail = ", 8bit, None, 1bit \r\n";
// Steps are numbered 0 to 4; the erase, download, verify and run lines end without CRLF, so a
// result such as kOk finishes the line.
inline constexpr const char* kConnecting = "0: Connecting ..............\r\n";
// Indented four blanks as a sub-line under the connect step.
inline constexpr const char* kPowerOnOrReset = "    Please power on or reset the chip! \r\n";
inline constexpr const char* kConnectOk = "    Connect OK! \r\n";
inline constexpr const char* kDisconnected = "Disconnected ................... \r\n";
// Has no line end, so whatever follows stays on the same line.
inline constexpr const char* kDisconnecting = "Disconnecting ";
inline constexpr const char* kErasing = "1: Erasing .................... ";
inline constexpr const char* kDownloading = "2: Downloading ............ ";
inline constexpr const char* kVerifying = "3: Verifying ................... ";
inline constexpr const char* kRunning = "4: Running ................... ";
// Result words end in blanks but no CRLF, so several can share one line before kLineEnd closes it.
inline constexpr const char* kCodeOk = "Code OK!  ";
inline constexpr const char* kDataOk = "Data OK!  ";
inline constexpr const char* kEepromOk = "EEPROM OK!  ";
inline constexpr const char* kCodeFail = "Code fail!  ";
inline constexpr const char* kDataFail = "Data fail！ ";
inline constexpr const char* kEepromFail = "EEPROM fail!  ";
inline constexpr const char* kLineEnd = "\r\n";

// Reply interpretation.
inline constexpr const char* kOk = "OK! \r\n";
// Appended when a verify status has bit 0x02 set.
inline constexpr const char* kFail = "Fail! \r\n";
// Appended when a verify status has bit 0x04 set, possibly after kFail on the same reply.
inline constexpr const char* kCodeLengthError = "Error,Code Length =0xffffffff !\r\n";
// A successful run appends kOk, this line and then kReconnectHint, in that order.
inline constexpr const char* kAppRunning = "    App is running! \r\n";
inline constexpr const char* kReconnectHint = "(Please Reconnect if want to download again!)\r\n";
// Appended alone for any non-zero run status.
inline constexpr const char* kAppRunError = "    App Run Error \r\n";
// Used only for the reply code kReplyUnknownCommand; kUnknownResponse covers every code that has
// no rule.
inline constexpr const char* kUnknownCommand = "Unknown Command \r\n";
inline constexpr const char* kUnknownResponse = "Unknown Response! \r\n";

// Message boxes.
inline constexpr const char* kSelectPort = "Please select Port Number！";
inline constexpr const char* kSelectChip = "Please chip type！";
inline constexpr const char* kUartOpenFail = "Uart open fail， please check uart occupied or not";
// Shown by exchangeFailed as an error box owned by the main window after any failed write or read,
// before the port is closed.
inline constexpr const char* kUartError = " Uart communication  error，please check uart and reconnect！！！";
// Takes the flash-size code through %.2x as two lower-case hex digits; shown as a warning when the
// code exceeds kMaxFlashSizeCode.
inline constexpr const char* kFlashSizeFormat = "NVR中 Flash size 参数错误，=0x%.2x , 后续CRC check时会失败";
inline constexpr const char* kCheckMcuType = "Error: Please check MCU Type！";
inline constexpr const char* kSelectDataTypes = "Please select data types（Code？Data？EEPROM？）！";
inline constexpr const char* kSelectDataType = "Please select data type（Code？Data？EEPROM？）！";
inline constexpr const char* kSelectCodeFile = "Please select code file !";
inline constexpr const char* kSelectDataFile = "Please select data file !";
inline constexpr const char* kSelectEepromFile = "Please select EEPROM file !";
inline constexpr const char* kPortGone = " Uart 通信失败，请检查 Uart 接线正确后重新连接进入 Boot mode ！！！";
inline constexpr const char* kListPortsFailed = "Failed to list COM ports!";

// File selection.
inline constexpr const char* kSelectHexBin = "Please select hex/bin file!";
inline constexpr const char* kSelectHex = "Plese select HEX file !";
inline constexpr const char* kEepromFormatError = "EEPROM HEX format error ！！！";
// A code image that reaches into the bytes the chip stores for the closing
// record: image range, then the stored record's range.
inline constexpr const char* kCodeOverlapsRecordFormat =
    "Code image 0x%08llX..0x%08llX overlaps the closing record the chip stores at 0x%08llX..0x%08llX";
// An EEPROM image that starts inside its window but ends past it: image range,
// then the window's last byte.
inline constexpr const char* kEepromEndErrorFormat =
    " EEPROM end address error，image 0x%08llX~0x%08llX passes the window end 0x%08llX  ！！！";
// Fixed text; the 1024-byte limit is not passed in as an argument.
inline constexpr const char* kEepromSizeError = " EEPROM size error，up to 1024 bytes ！！！";
// Each filter pairs a label with a semicolon-separated pattern list, with "|" between fields and
// "||" at the end.
inline constexpr const char* kCodeFilterText = "Supported Files(*.hex,*.bin)|*.HEX;*.BIN|All Files(*.*)|*.*||";
inline constexpr const char* kCodeFilterScript = "Supported Files(*.txt)|*.TXT|All Files(*.*)|*.*||";
inline constexpr const char* kDataFilter = "Supported Files(*.hex)|*.HEX|All Files(*.*)|*.*||";

// Debug page.
inline constexpr const char* kOddDigits = "数据输入错误，必须是偶数个字符";
inline constexpr const char* kFrameTooLong = "测试版发送长度最大512 Byte";
inline constexpr const char* kBadCharacter = "数据输入错误，只能输入十六进制数字和空格";
// This and the next two script formats each take one int through %d.
inline constexpr const char* kScriptFirstByteFormat = "格式错误：文本(第%d行)中,第一个字节不是“AA” !";
inline constexpr const char* kScriptOddFormat = "格式错误：文本(第%d行)中,有效字符个数是基数!";
inline constexpr const char* kScriptTooLongFormat = "格式错误：文本(第%d行)中,命令长度超过512字节!";
inline constexpr const char* kSelectCmdText = "Please Select CMD text !";
inline constexpr const char* kOpenCmdTextError = "Open CMD text error!";
// Ends with a blank and no line end, so the step's output follows on the same line.
inline constexpr const char* kExecutingByStep = "Executing by step...... ";
inline constexpr const char* kCmdTextComplete = "CMD text send complete!";

// Diagnostic lines of the link (to the diagnostic sink, never to the user).
inline constexpr const char* kDiagOpenErrorFormat = "Open SerialPort error %d\n";
// Diagnostic lines end in a bare LF, unlike the CRLF of the status lines.
inline constexpr const char* kDiagWriteTimeout = "Write timeout\n";
// Takes the device's sysErrno through %d, as kDiagReadErrorFormat and kDiagOpenErrorFormat do.
inline constexpr const char* kDiagWriteErrorFormat = "Write error %d\n";
// Sent after BootSerialLink::read has already purged the input.
inline constexpr const char* kDiagReadTimeout = "Read timeout\n";
inline constexpr const char* kDiagReadErrorFormat = "Read error %d\n";

}  // namespace kv::boot::text
