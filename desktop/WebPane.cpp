/*
 * Hosts a WebKit view in a vertical box under a title label and a progress bar, and opens only
 * http and https addresses. Navigate checks the address, bumps the navigation counter and starts
 * the load. The load, failure and policy callbacks compare startedFor_, askedFor_ and navigations_
 * so that only events of the latest navigation settle its state. A failed load, or one WebKit
 * silently turns into about:blank, is replaced by a generated error page through ShowError;
 * errorPage_ follows that page's own load from kRequested to kLoading and back to kNone. After a
 * finished load the page's document.title is read asynchronously, and the pending_ cancellable
 * stops that read when the pane is destroyed.
 */
#include "desktop/WebPane.h"

namespace vozdesk {
namespace {

// The address WebKit shows when it drops a request without reporting a failure; OnLoadFinished
// compares the current URI with it.
constexpr const char* kBlank = "about:blank";
constexpr int kTitleMargin = 4;

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char c = text[i];
        const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != prefix[i]) {
            return false;
        }
    }
    return true;
}

// The address and the reason go into HTML, so markup characters such as < and & are escaped before
// they are inserted.
std::string Escaped(std::string_view text) {
    gchar* escaped = g_markup_escape_text(text.data(), static_cast<gssize>(text.size()));
    std::string result(escaped);
    g_free(escaped);
    return result;
}

std::string ErrorPageHtml(const std::string& address, const std::string& reason) {
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Cannot open this page"
           "</title><style>body{font-family:sans-serif;margin:2em 2.5em;color:#222;"
           "line-height:1.5}h1{font-size:1.5em;color:#a00}code{background:#f2f2f2;"
           "padding:0 .3em;word-break:break-all}</style></head><body>"
           "<h1>Cannot open this page</h1><p>The address <code>" +
           Escaped(address) + "</code> could not be loaded:</p><p><b>" + Escaped(reason) +
           "</b></p><p>Pick the entry again once the site answers.</p></body></html>";
}

}  // namespace

bool IsWebAddress(std::string_view address) {
    std::size_t rest = 0;
    if (StartsWithIgnoringCase(address, "http://")) {
        rest = 7;
    } else if (StartsWithIgnoringCase(address, "https://")) {
        rest = 8;
    } else {
        return false;
    }
    return rest < address.size() && address[rest] != '/' && address[rest] != '?' &&
           address[rest] != '#';
}

// The ephemeral web context keeps no persistent storage, so nothing from visited pages outlives
// the pane.
WebPane::WebPane() {
    pending_ = g_cancellable_new();
    context_ = webkit_web_context_new_ephemeral();
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, nullptr));
    gtk_widget_set_name(GTK_WIDGET(view_), "vozdesk-web");
    gtk_widget_set_hexpand(GTK_WIDGET(view_), TRUE);
    gtk_widget_set_vexpand(GTK_WIDGET(view_), TRUE);

    title_ = gtk_label_new(nullptr);
    gtk_label_set_xalign(GTK_LABEL(title_), 0);
    gtk_label_set_ellipsize(GTK_LABEL(title_), PANGO_ELLIPSIZE_END);
    gtk_widget_set_margin_start(title_, kTitleMargin);
    gtk_widget_set_margin_end(title_, kTitleMargin);
    gtk_widget_set_margin_top(title_, kTitleMargin);
    gtk_widget_set_margin_bottom(title_, kTitleMargin);
    gtk_label_set_markup(GTK_LABEL(title_),
                         "<b>Web pane</b>  <span foreground=\"#777\">pick an entry of the guild "
                         "panel (double click or Enter)</span>");

    progress_ = gtk_progress_bar_new();
    // Shown only while a page loads, but always taking its place, so the page does not jump.
    gtk_widget_set_opacity(progress_, 0);

    box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // The pane holds its own reference to the box, and the packed children belong to the box; the
    // destructor destroys the box before dropping that reference.
    g_object_ref_sink(box_);
    gtk_box_pack_start(GTK_BOX(box_), title_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box_), progress_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box_), GTK_WIDGET(view_), TRUE, TRUE, 0);

    // Every handler receives this as data, which is why the destructor disconnects by data before
    // the widgets go.
    g_signal_connect(view_, "load-changed", G_CALLBACK(OnLoadChanged), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(OnLoadFailed), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
    g_signal_connect(view_, "notify::title", G_CALLBACK(OnTitleChanged), this);
    g_signal_connect(view_, "notify::estimated-load-progress", G_CALLBACK(OnProgress), this);
}

WebPane::~WebPane() {
    // Cancelling first makes a title read still in flight finish with G_IO_ERROR_CANCELLED, and
    // OnTitleRead then returns without touching the deleted pane.
    g_cancellable_cancel(pending_);
    g_object_unref(pending_);
    g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(box_);
    g_object_unref(box_);
    g_object_unref(context_);
}

// True means only that the load started; its outcome arrives later through the signals. A refused
// address reaches onRefused_ and, when reason is given, the caller.
bool WebPane::Navigate(const std::string& address, std::string* reason) {
    if (!IsWebAddress(address)) {
        const std::string why = "only http and https addresses are opened";
        Refuse(address, why);
        if (reason != nullptr) {
            *reason = why;
        }
        return false;
    }
    // Each accepted request gets a new number, so callbacks can tell the latest load from older
    // ones still finishing.
    ++navigations_;
    requested_ = address;
    loadError_.clear();
    errorPage_ = ErrorPage::kNone;
    webkit_web_view_load_uri(view_, address.c_str());
    return true;
}

std::string WebPane::Uri() const {
    const gchar* uri = webkit_web_view_get_uri(view_);
    return uri != nullptr ? uri : "";
}

// Falls back to the title read by script when WebKit reports none or an empty one.
std::string WebPane::Title() const {
    const gchar* title = webkit_web_view_get_title(view_);
    return title != nullptr && *title != '\0' ? title : readTitle_;
}

void WebPane::Refuse(const std::string& address, const std::string& why) {
    ++refusals_;
    if (onRefused_) {
        onRefused_("Refused to open " + address + ": " + why + ".");
    }
}

// g_markup_printf_escaped escapes both arguments, so a page title containing markup shows as plain
// text.
void WebPane::ShowTitle() {
    const std::string title = Title();
    const std::string uri = Uri();
    gchar* markup =
        g_markup_printf_escaped("<b>%s</b>  <span foreground=\"#777\">%s</span>",
                                title.empty() ? "(untitled page)" : title.c_str(), uri.c_str());
    gtk_label_set_markup(GTK_LABEL(title_), markup);
    g_free(markup);
}

// Setting kRequested before the alternate load tells the failed load's own FINISHED to leave
// things alone, and the error page's STARTED to keep loadError_. The failed address becomes the
// base URI, so Uri() still shows it.
void WebPane::ShowError(const std::string& address, const std::string& reason) {
    errorPage_ = ErrorPage::kRequested;
    loadError_ = reason;
    const std::string html = ErrorPageHtml(address, reason);
    webkit_web_view_load_alternate_html(view_, html.c_str(), address.c_str(), nullptr);
}

void WebPane::OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* pane = static_cast<WebPane*>(data);
    switch (event) {
        case WEBKIT_LOAD_STARTED:
            // Ties this load to the navigation that was current when it began.
            pane->startedFor_ = pane->navigations_;
            if (pane->errorPage_ == ErrorPage::kRequested) {
                pane->errorPage_ = ErrorPage::kLoading;
            } else {
                pane->loadError_.clear();
            }
            gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(pane->progress_), 0);
            gtk_widget_set_opacity(pane->progress_, 1);
            break;
        case WEBKIT_LOAD_REDIRECTED:
        case WEBKIT_LOAD_COMMITTED:
            pane->ShowTitle();
            break;
        case WEBKIT_LOAD_FINISHED:
            gtk_widget_set_opacity(pane->progress_, 0);
            if (pane->errorPage_ == ErrorPage::kRequested) {
                break;  // the failed load's own end: its error page is on its way
            }
            if (pane->errorPage_ == ErrorPage::kNone && pane->navigations_ != 0 &&
                pane->startedFor_ == pane->navigations_ && pane->Uri() == kBlank &&
                pane->requested_ != kBlank) {
                // WebKit gave up on the address without a failure of its own (a port it never
                // connects to, for one) and shows an empty page instead.
                pane->ShowError(pane->requested_,
                                "the web engine does not open this address (restricted port)");
                break;
            }
            // Reached by a normal page's end or by the error page's own end (kLoading), which both
            // leave no error page pending.
            pane->errorPage_ = ErrorPage::kNone;
            pane->PageFinished();
            pane->ShowTitle();
            break;
    }
}

void WebPane::PageFinished() {
    readTitle_.clear();
    // readTitle_ is cleared before this check, so a stale script title never outlives the page it
    // came from.
    if (startedFor_ != navigations_) {
        return;  // an older load's end: the latest navigation is still on its way
    }
    // The page's answer comes after WebKit's report of its title.
    askedFor_ = navigations_;
    webkit_web_view_evaluate_javascript(view_, "document.title", -1, nullptr, nullptr, pending_,
                                        &WebPane::OnTitleRead, this);
}

void WebPane::OnTitleRead(GObject* object, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, &error);
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        g_error_free(error);
        return;  // the pane is gone
    }
    auto* pane = static_cast<WebPane*>(data);
    if (value != nullptr) {
        gchar* title = jsc_value_to_string(value);
        pane->readTitle_ = title != nullptr ? title : "";
        g_free(title);
        g_object_unref(value);
    }
    g_clear_error(&error);
    // finished_ advances only when the read belongs to the latest navigation and no newer load has
    // started since it was asked for.
    if (pane->askedFor_ == pane->navigations_ && pane->startedFor_ == pane->navigations_) {
        pane->finished_ = pane->askedFor_;
    }
    pane->ShowTitle();
}

gboolean WebPane::OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                               gpointer data) {
    // Returning TRUE marks the failure as handled, so WebKit shows the generated error page rather
    // than its own.
    auto* pane = static_cast<WebPane*>(data);
    // A load superseded by another one, or stopped by the policy, leaves the page to what
    // replaces it.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR,
                        WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
        return FALSE;
    }
    // WebKit may pass no URI; the requested address stands in, and a missing message becomes
    // "unknown error".
    pane->ShowError(
        uri != nullptr ? uri : pane->requested_,
        error != nullptr && error->message != nullptr ? error->message : "unknown error");
    return TRUE;
}

gboolean WebPane::OnDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer data) {
    auto* pane = static_cast<WebPane*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        // A response WebKit cannot display is ignored rather than handed to the view.
        if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string address = uri != nullptr ? uri : "";
    // Both navigations and new-window requests pass this check: a file or javascript target is
    // ignored and counted as a refusal.
    if (!IsWebAddress(address)) {
        webkit_policy_decision_ignore(decision);
        pane->Refuse(address, "only http and https addresses are opened");
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // The host has one pane: a page that asks for a window of its own opens here.
        webkit_policy_decision_ignore(decision);
        // This load bypasses Navigate, so navigations_ and requested_ stay unchanged and the new
        // page counts as part of the current navigation.
        webkit_web_view_load_uri(view, address.c_str());
        return TRUE;
    }
    webkit_policy_decision_use(decision);
    return TRUE;
}

void WebPane::OnTitleChanged(GObject*, GParamSpec*, gpointer data) {
    static_cast<WebPane*>(data)->ShowTitle();
}

void WebPane::OnProgress(GObject*, GParamSpec*, gpointer data) {
    // Updates the bar's fraction even while it is invisible; STARTED resets it to 0 and FINISHED
    // hides it again.
    auto* pane = static_cast<WebPane*>(data);
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(pane->progress_),
                                  webkit_web_view_get_estimated_load_progress(pane->view_));
}

}  // namespace vozdesk
