// A notification area for tests: it owns the X system-tray selection, docks every icon that asks
// into a 32×32 window near the top right of the screen, and prints "docked X Y" with the icon's
// centre for each, so that a test can click it.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <initializer_list>
#include <string>

namespace {

constexpr long kRequestDock = 0;
constexpr long kEmbeddedNotify = 0;

// A 32-bit client message about `window`, with the time first and `data` after it.
void send_client_message(Display* display, Window to, Window window, const char* type, std::initializer_list<long> data,
                         long mask) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, type, False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = CurrentTime;
  int i = 1;
  for (const long value : data) event.xclient.data.l[i++] = value;
  XSendEvent(display, to, False, mask, &event);
}

// An icon may go away while it is being docked.
int ignore_error(Display*, XErrorEvent*) { return 0; }

}  // namespace

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 1;
  XSetErrorHandler(ignore_error);
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  const Window manager = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
  const Atom selection = XInternAtom(display, ("_NET_SYSTEM_TRAY_S" + std::to_string(screen)).c_str(), False);
  const Atom opcode = XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False);
  long orientation = 0;
  XChangeProperty(display, manager, XInternAtom(display, "_NET_SYSTEM_TRAY_ORIENTATION", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(&orientation), 1);
  XSetSelectionOwner(display, selection, manager, CurrentTime);
  if (XGetSelectionOwner(display, selection) != manager) return 2;

  send_client_message(display, root, root, "MANAGER", {static_cast<long>(selection), static_cast<long>(manager)},
                      StructureNotifyMask);
  XFlush(display);
  std::printf("ready\n");
  std::fflush(stdout);

  int docked = 0;
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != ClientMessage || event.xclient.message_type != opcode || event.xclient.data.l[1] != kRequestDock)
      continue;
    const auto icon = static_cast<Window>(event.xclient.data.l[2]);
    const int x = DisplayWidth(display, screen) - 40 * (docked + 1);
    const int y = 4;
    const Window container = XCreateSimpleWindow(display, root, x, y, 32, 32, 0, 0, 0);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    XChangeWindowAttributes(display, container, CWOverrideRedirect, &attributes);
    XMapWindow(display, container);
    XReparentWindow(display, icon, container, 0, 0);
    XResizeWindow(display, icon, 32, 32);
    XMapWindow(display, icon);
    send_client_message(display, icon, icon, "_XEMBED", {kEmbeddedNotify, 0, static_cast<long>(container)}, NoEventMask);
    XSync(display, False);
    ++docked;
    std::printf("docked %d %d\n", x + 16, y + 16);
    std::fflush(stdout);
  }
}
