// Arbitrary reply bodies through one reply slot of the real window. The slot
// is chosen at build time (VENTORIX_FUZZ_SLOT, its signature as SLOT() takes
// it); every reply slot that reads a body has a target of its own.
#include "fuzzharness.h"
#include "mainwindow.h"

#include <QAbstractButton>
#include <QPushButton>

#include <sanitizer/lsan_interface.h>

#include <cstddef>
#include <cstdint>

#ifndef VENTORIX_FUZZ_SLOT
#error "VENTORIX_FUZZ_SLOT names the reply slot, e.g. \"onLoginResult()\""
#endif

namespace {

const char* const slot = "1" VENTORIX_FUZZ_SLOT;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A group is current, so that the details chain has a group text and the
    // activation completion reloads something.
    fuzzharness::deliverReply(
        R"({"rcode":0,"groups":[{"id":"1","group_name":"Club"}]})", "1onGetGroupsResult()");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), int(size));
    // Both ways out of the name dialog: accepted (a save request with
    // whatever the reply held) for even lengths, cancelled for odd ones.
    fuzzharness::setAcceptDialogs(size % 2 == 0);
    if (fuzzharness::mayRepeatKeys(body)) {
        __lsan::ScopedDisabler qtParserLeaks;
        fuzzharness::deliverReply(body, slot);
    } else {
        fuzzharness::deliverReply(body, slot);
    }

    // Rows built from the bytes are then used as a user would: ticked,
    // counted for an activation (whose question is answered No), unticked.
    if (QAbstractButton* all = fuzzharness::buttonWithText(QStringLiteral("Select All")))
        all->click();
    fuzzharness::window().findChild<QAbstractButton*>(QStringLiteral("activateButton"))->click();
    fuzzharness::window().findChild<QAbstractButton*>(QStringLiteral("normalProfile"))->click();
    if (QAbstractButton* none = fuzzharness::buttonWithText(QStringLiteral("Select none")))
        none->click();
    fuzzharness::settle();
    return 0;
}
