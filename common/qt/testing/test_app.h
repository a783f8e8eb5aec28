// The process's one application for a test of windows or widgets. Needs only
// the toolkit.
#pragma once

#include <QApplication>

#include <string>

namespace kv::qt::testing {

// Created on first use with `name` as its program name, then given to
// `setUp` (a look, say); later calls return the same one.
inline QApplication& testApp(const char* name, void (*setUp)(QApplication&) = nullptr) {
    static int argc = 1;
    static std::string arg0 = name;
    static char* argv[] = {arg0.data(), nullptr};
    static QApplication* a = [setUp] {
        auto* created = new QApplication(argc, argv);
        if (setUp != nullptr) setUp(*created);
        return created;
    }();
    return *a;
}

}  // namespace kv::qt::testing
