/*
 * Sends synthetic X11 events to one window, given a display name and a decimal window id. Each
 * function turns the id into a number, opens its own connection, sends one event, and syncs before
 * closing so that the server has handled the request by then.
 */
#include "tests/e2e_window/user_display.hpp"

#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {
Window window_of(const std::string& id) { return static_cast<Window>(std::strtoul(id.c_str(), nullptr, 10)); }
}  // namespace

bool send_close_request(const std::string& display, const std::string& window_id) {
  const Window w = window_of(window_id);
  if (!w) return false;
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  const bool sent = XSendEvent(d, w, False, NoEventMask, &ev) != 0;
  XSync(d, False);
  XCloseDisplay(d);
  return sent;
}

bool send_key_repeat(const std::string& display, const std::string& window_id, const std::string& key, int after_ms) {
  const Window w = window_of(window_id);
  if (!w) return false;
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  const KeySym sym = XStringToKeysym(key.c_str());
  const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
  // The server's key map has one bit for each key code: code 38 is bit 6 of byte 4. A code of 0,
  // from an unknown key name, never counts as down.
  auto down = [&] {
    char keys[32] = {};
    XQueryKeymap(d, keys);
    return code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0;
  };
  bool sent = false;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (code && !down() && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // The delay runs from the poll that saw the key down; the state is read again afterwards, so a
  // key released in the meantime gets no event.
  std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
  // The display repeats only a key that is down.
  if (code && down()) {
    XEvent ev{};
    ev.xkey.type = KeyPress;
    ev.xkey.display = d;
    ev.xkey.window = w;
    ev.xkey.root = DefaultRootWindow(d);
    ev.xkey.time = CurrentTime;
    ev.xkey.same_screen = True;
    ev.xkey.keycode = code;
    sent = XSendEvent(d, w, True, KeyPressMask, &ev) != 0;
  }
  XSync(d, False);
  XCloseDisplay(d);
  return sent;
}
