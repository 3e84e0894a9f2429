// X11: the Motif window-manager hints (_MOTIF_WM_HINTS), which common window managers read to
// decide what a window's frame offers. Qt writes them from the window flags, always with the
// Move function; this clears it.

#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWidget>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "runtime/window_frame.h"

namespace movarix {

namespace {

// The hints' layout: flags, functions, decorations, input mode, status.
constexpr std::uint32_t kHintsFunctions = 1u << 0;
constexpr std::uint32_t kFunctionAll = 1u << 0;
constexpr std::uint32_t kFunctionMove = 1u << 2;
constexpr std::uint32_t kFields = 5;

xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
  const xcb_intern_atom_cookie_t cookie =
      xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
      xcb_intern_atom_reply(c, cookie, nullptr), &std::free);
  return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

}  // namespace

void forbidMoving(QWidget* window) {
  // Only the X11 platform's windows are X windows (the offscreen platform may still offer an
  // X11 interface, without a connection).
  if (!qGuiApp || QGuiApplication::platformName() != QStringLiteral("xcb")) return;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !window || !window->testAttribute(Qt::WA_WState_Created)) return;
  xcb_connection_t* c = x11->connection();
  if (!c) return;
  const auto id = static_cast<xcb_window_t>(window->winId());
  const xcb_atom_t hintsAtom = internAtom(c, "_MOTIF_WM_HINTS");
  if (hintsAtom == XCB_ATOM_NONE) return;

  std::uint32_t hints[kFields] = {0, 0, 0, 0, 0};
  const xcb_get_property_cookie_t cookie =
      xcb_get_property(c, 0, id, hintsAtom, hintsAtom, 0, kFields);
  std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
      xcb_get_property_reply(c, cookie, nullptr), &std::free);
  if (reply && reply->format == 32 && xcb_get_property_value_length(reply.get()) > 0) {
    const int n = xcb_get_property_value_length(reply.get()) / 4;
    std::memcpy(hints, xcb_get_property_value(reply.get()),
                sizeof(std::uint32_t) * std::min<std::uint32_t>(kFields, std::uint32_t(n)));
  }
  if (!(hints[0] & kHintsFunctions)) {
    // No functions given means all of them: all but Move, in the hints' own way of saying so.
    hints[0] |= kHintsFunctions;
    hints[1] = kFunctionAll | kFunctionMove;
  } else if (hints[1] & kFunctionAll) {
    hints[1] |= kFunctionMove;  // with "all", the listed functions are the ones taken away
  } else {
    hints[1] &= ~kFunctionMove;
  }
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, hintsAtom, hintsAtom, 32, kFields, hints);
  xcb_flush(c);
}

}  // namespace movarix
