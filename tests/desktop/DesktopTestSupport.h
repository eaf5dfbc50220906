#pragma once

// Helpers of the desktop tests: the display they run on (DesktopTestMain.cpp), running the main
// loop until something holds, and input as a user gives it: pointer and key events handed to GTK
// as GDK hands it those of the X server, so the widgets' own event handling and gestures (the
// tree view's selection and row activation) run as for real input.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>

namespace desktoptest {

// Set (by the test program itself) when the tests run under their own virtual display.
inline constexpr const char* kUnderDisplayVariable = "VOZDESK_TEST_DISPLAY";
// Set when there is no way to get a display: the tests skip, with the value as the reason.
inline constexpr const char* kNoDisplayVariable = "VOZDESK_TEST_NO_DISPLAY";

#define SKIP_WITHOUT_DISPLAY()                                                  \
    do {                                                                        \
        if (const char* why = std::getenv(::desktoptest::kNoDisplayVariable)) { \
            GTEST_SKIP() << why;                                                \
        }                                                                       \
    } while (false)

using namespace std::chrono_literals;

// Runs the default main context until condition() holds or the deadline passes.
inline bool Pump(const std::function<bool()>& condition, std::chrono::milliseconds deadline = 10s) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    const guint wake = g_timeout_add(
        10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool held = condition();
    while (!held && std::chrono::steady_clock::now() < end) {
        g_main_context_iteration(nullptr, TRUE);
        held = condition();
    }
    g_source_remove(wake);
    return held;
}

// Waits until the window has been laid out and drawn (a tree view, for one, has then measured
// its rows).
inline bool WaitForFrames(GtkWidget* window, int frames = 2) {
    GdkWindow* gdkWindow = gtk_widget_get_window(window);
    if (gdkWindow == nullptr) {
        return false;
    }
    int painted = 0;
    GdkFrameClock* clock = gdk_window_get_frame_clock(gdkWindow);
    const gulong handler = g_signal_connect(
        clock, "after-paint",
        G_CALLBACK(+[](GdkFrameClock*, gpointer data) { ++*static_cast<int*>(data); }), &painted);
    bool drawn = true;
    for (int i = 0; i < frames && drawn; ++i) {
        const int before = painted;
        gtk_widget_queue_draw(window);
        drawn = Pump([&] { return painted > before; }, 2s);
    }
    g_signal_handler_disconnect(clock, handler);
    return drawn;
}

// Gives the window the keyboard focus (there is no window manager to do it): a tree view moves
// its cursor only while its window has the focus.
inline void Focus(GtkWidget* window, GtkWidget* widget) {
    gtk_window_present(GTK_WINDOW(window));
    if (!Pump([window] { return gtk_window_is_active(GTK_WINDOW(window)) != FALSE; }, 2s)) {
        GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
        event->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
        event->focus_change.send_event = TRUE;
        event->focus_change.in = TRUE;
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
    gtk_widget_grab_focus(widget);
}

// Lets a double click's time pass: the tree view's gesture counts a press that follows within it
// (by the clock, not the events' times) as the next press of a double click.
inline void AfterDoubleClickTime() {
    gint milliseconds = 0;
    g_object_get(gtk_settings_get_default(), "gtk-double-click-time", &milliseconds, nullptr);
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds + 50);
    Pump([end] { return std::chrono::steady_clock::now() >= end; }, 5s);
}

// A button event of the pointer at x, y of window, as GDK hands it to GTK.
inline void SendButton(GdkWindow* window, GdkEventType type, int x, int y, guint32 time) {
    GdkDisplay* display = gdk_window_get_display(window);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    GdkEvent* event = gdk_event_new(type);
    event->button.window = GDK_WINDOW(g_object_ref(window));
    event->button.time = time;
    event->button.x = x;
    event->button.y = y;
    gint originX = 0;
    gint originY = 0;
    gdk_window_get_origin(window, &originX, &originY);
    event->button.x_root = originX + x;
    event->button.y_root = originY + y;
    event->button.button = GDK_BUTTON_PRIMARY;
    event->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
    gdk_event_set_device(event, pointer);
    gdk_event_set_source_device(event, pointer);
    gtk_main_do_event(event);
    gdk_event_free(event);
}

// count clicks of the first button at x, y of window, in quick succession: the events a real
// click or double click gives GTK (for a double click GDK adds a double-press event after the
// second press).
inline void ClickAt(GdkWindow* window, int x, int y, int count = 1) {
    static guint32 time = static_cast<guint32>(g_get_monotonic_time() / 1000);
    constexpr guint32 kGap = 40;  // milliseconds between events, well within a double click
    for (int i = 0; i < count; ++i) {
        SendButton(window, GDK_BUTTON_PRESS, x, y, time += kGap);
        if (i == 1) {
            SendButton(window, GDK_2BUTTON_PRESS, x, y, time);
        }
        SendButton(window, GDK_BUTTON_RELEASE, x, y, time += kGap);
    }
    // The next click is not part of this one.
    time += 10000;
}

// A key pressed and released in the toplevel window, with modifiers held.
inline void PressKey(GtkWidget* window, guint keyval,
                     GdkModifierType modifiers = GdkModifierType(0)) {
    GdkWindow* gdkWindow = gtk_widget_get_window(window);
    GdkDisplay* display = gdk_window_get_display(gdkWindow);
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->key.window = GDK_WINDOW(g_object_ref(gdkWindow));
        event->key.send_event = TRUE;
        event->key.time = GDK_CURRENT_TIME;
        event->key.state = modifiers;
        event->key.keyval = keyval;
        GdkKeymapKey* keys = nullptr;
        gint count = 0;
        if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys,
                                              &count) &&
            count > 0) {
            event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
            event->key.group = static_cast<guint8>(keys[0].group);
        }
        g_free(keys);
        gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
}

// The distinct colours of a part of an image.
inline std::size_t CountColours(GdkPixbuf* image, int x, int y, int width, int height) {
    const int channels = gdk_pixbuf_get_n_channels(image);
    const int stride = gdk_pixbuf_get_rowstride(image);
    const guchar* pixels = gdk_pixbuf_get_pixels(image);
    std::set<std::uint32_t> colours;
    for (int row = y; row < y + height && row < gdk_pixbuf_get_height(image); ++row) {
        for (int column = x; column < x + width && column < gdk_pixbuf_get_width(image); ++column) {
            const guchar* p = pixels + row * stride + column * channels;
            colours.insert(std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2]);
        }
    }
    return colours.size();
}

}  // namespace desktoptest
