// Texts of the KV3062 about box and its menu item (UTF-8). The main window's
// and the pages' texts and every message are the engine's (rf_texts.h, rf_pages.h).
#pragma once

namespace kv::rf::uitext {

inline constexpr const char* kAboutMenuItem = "关于 KV3062(&A)...";
inline constexpr const char* kAboutCaption = "关于 KV3062";
inline constexpr const char* kAboutProduct = "KV3062，1.00 版";
inline constexpr const char* kAboutMaker = "KV Microelectronics Co., Ltd.";
inline constexpr const char* kAboutYear = "Copyright (C) 2026";
inline constexpr const char* kAboutOk = "确定";

}  // namespace kv::rf::uitext
