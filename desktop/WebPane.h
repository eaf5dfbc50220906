#pragma once

// The desktop host's web pane: a WebKitWebView in an ephemeral web context (nothing the pages
// store outlives the pane), with the page's title above it and a progress bar while a page loads.
//
// Navigation policy: only http and https pages are opened, whoever asks. The host's own
// navigation (Navigate) refuses any other address before WebKit sees it (a javascript: address
// given to WebKit would otherwise run in the shown page); WebKit's decide-policy refuses every
// other navigation (a link, a script, a redirect, a new window) to such an address, and a new
// window for an http(s) page opens in the pane itself. A refused navigation leaves the page as it
// was and is reported through the refusal callback. Responses WebKit cannot show (downloads) are
// refused too.
//
// A page that fails to load is replaced by a readable error page naming the address and the
// reason (load_alternate_html under the failed address), never a blank pane.
//
// UI thread only (GTK's main thread).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vozdesk {

// Whether the pane opens an address: an http or https address with a host.
bool IsWebAddress(std::string_view address);

class WebPane {
public:
    WebPane();
    ~WebPane();
    WebPane(const WebPane&) = delete;
    WebPane& operator=(const WebPane&) = delete;

    // The pane: title, progress bar and view, in a vertical box (one reference of ours).
    GtkWidget* Widget() const { return box_; }
    WebKitWebView* View() const { return view_; }

    // The host's navigation. Loads an http or https address and returns true; refuses anything
    // else (false, a one-line reason in *reason, the page left as it was, the refusal callback
    // told).
    bool Navigate(const std::string& address, std::string* reason);

    // Accepted navigations so far, and whether the latest one has finished loading (its page or
    // its error page is shown, with its title: the pane asks the page for it once the load has
    // finished, since WebKit reports the title of a quick page only after the load's end).
    std::uint64_t Navigations() const { return navigations_; }
    bool LastNavigationFinished() const { return navigations_ != 0 && finished_ == navigations_; }
    // What the pane shows: the page's address and title (UTF-8); empty before any page.
    std::string Uri() const;
    std::string Title() const;
    // The reason the shown page is an error page; empty when it is not one.
    const std::string& LoadError() const { return loadError_; }
    // Navigations refused so far (by Navigate or the policy).
    std::uint64_t Refusals() const { return refusals_; }

    // Told of every refused navigation, with a one-line reason (UTF-8).
    void SetRefusalCallback(std::function<void(const std::string&)> callback) {
        onRefused_ = std::move(callback);
    }

private:
    void Refuse(const std::string& address, const std::string& why);
    void ShowTitle();
    void ShowError(const std::string& address, const std::string& reason);

    static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
    static gboolean OnLoadFailed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri,
                                 GError* error, gpointer data);
    static gboolean OnDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data);
    static void OnTitleChanged(GObject* object, GParamSpec* property, gpointer data);
    static void OnProgress(GObject* object, GParamSpec* property, gpointer data);
    static void OnTitleRead(GObject* object, GAsyncResult* result, gpointer data);
    void PageFinished();

    WebKitWebContext* context_ = nullptr;
    GtkWidget* box_ = nullptr;
    GtkWidget* title_ = nullptr;
    GtkWidget* progress_ = nullptr;
    WebKitWebView* view_ = nullptr;

    std::uint64_t navigations_ = 0;
    std::uint64_t startedFor_ = 0;     // the navigation whose load started last
    std::uint64_t finished_ = 0;       // the last navigation whose page (or error page) finished
    std::uint64_t askedFor_ = 0;       // the navigation whose finished page was asked for its title
    std::string readTitle_;            // the title the finished page gave when asked
    GCancellable* pending_ = nullptr;  // the title being read; cancelled when the pane goes
    std::string requested_;            // the address of the latest accepted navigation
    // An error page replaces a failed load: the failed load's own end comes first and does not
    // count; the error page's does.
    enum class ErrorPage { kNone, kRequested, kLoading } errorPage_ = ErrorPage::kNone;
    std::string loadError_;
    std::uint64_t refusals_ = 0;
    std::function<void(const std::string&)> onRefused_;
};

}  // namespace vozdesk
