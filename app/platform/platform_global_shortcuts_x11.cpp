// X11 global shortcuts over a private xcb connection (independent of the window system Qt uses):
// the toggle is a passive key grab on the root window; push to talk reads XInput2 raw key events,
// which every client may watch and which never take the key from the focused window.

#include "platform/platform_global_shortcuts.h"
#include "platform/platform_shortcut_keys.h"

#include <QPointer>
#include <QSet>
#include <QSocketNotifier>
#include <QTimer>

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

namespace tolvane::platform {

namespace {

constexpr std::uint8_t kBadAccess = 10;
constexpr std::uint16_t kLockMask = XCB_MOD_MASK_LOCK;
constexpr std::uint16_t kNumLockMask = XCB_MOD_MASK_2;
// Keysyms of the modifier keys: Shift, Control, Alt, Super/Meta (left and right).
constexpr xcb_keysym_t kShiftKeysyms[] = {0xffe1, 0xffe2};
constexpr xcb_keysym_t kControlKeysyms[] = {0xffe3, 0xffe4};
constexpr xcb_keysym_t kAltKeysyms[] = {0xffe9, 0xffea};
constexpr xcb_keysym_t kMetaKeysyms[] = {0xffeb, 0xffec, 0xffe7, 0xffe8};

// xcb hands out replies, errors and events as malloc memory that the receiver has to free.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

// Owns the connection. Requests go out from the methods, and events come in through drain(), which
// turns grabbed key events into togglePressed and raw ones, by way of onRawKey(), into pushToTalk.
// The two shortcuts share the keyboard table but are otherwise independent, and push to talk alone
// needs XInput2.
class X11Shortcuts final : public GlobalShortcuts {
public:
    X11Shortcuts(xcb_connection_t* connection, xcb_window_t root) : m_connection(connection), m_root(root)
    {
        // Comes first, because grabs and modifiers are looked up by keycode in this table.
        loadKeyboardMapping();
        m_rawEvents = selectRawKeyEvents();
        m_notifier = new QSocketNotifier(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, [this] { drain(false); });
        xcb_flush(m_connection);
    }

    ~X11Shortcuts() override
    {
        ungrab(m_toggleGrab);
        xcb_disconnect(m_connection);
    }

    bool supported() const override { return true; }

    Grab probe(const KeyCombination& combination) override
    {
        // The server lets a client grab again what it already holds, so without this check the
        // release after a successful try would drop the app's own toggle.
        if (m_toggle == combination)
            return Grab::taken;
        auto grab = grabFor(combination);
        if (!grab)
            return Grab::unknownKey;
        const Grab result = tryGrab(*grab);
        if (result == Grab::taken)
            ungrab(*grab);
        return result;
    }

    Grab setToggle(const std::optional<KeyCombination>& combination) override
    {
        if (m_toggle == combination)
            return Grab::taken;
        // The old grab goes before the new one is tried, so after a failure no toggle is set. The
        // remembered release belongs to the old key and is dropped with it.
        ungrab(m_toggleGrab);
        m_toggle.reset();
        m_lastRelease = {};
        if (!combination)
            return Grab::taken;
        auto grab = grabFor(*combination);
        if (!grab)
            return Grab::unknownKey;
        const Grab result = tryGrab(*grab);
        if (result == Grab::taken) {
            m_toggleGrab = *grab;
            m_toggle = combination;
        }
        return result;
    }

    bool setPushToTalk(const std::optional<KeyCombination>& combination) override
    {
        // A talk key held during the change counts as released, because its real release will no
        // longer be matched against the old key.
        if (m_talkDown)
            emit pushToTalk(false);
        m_talkDown = false;
        m_talk.reset();
        if (!combination)
            return true;
        auto grab = grabFor(*combination);
        if (!grab || !m_rawEvents)
            return false;
        m_talk = *grab;
        m_talkCombination = *combination;
        return true;
    }

private:
    // The physical form of a combination: the keycodes that produce its symbol, and the modifier
    // mask without Caps Lock and Num Lock. In m_toggleGrab, no keycodes means nothing is held.
    struct KeyGrab {
        std::vector<xcb_keycode_t> keycodes;
        std::uint16_t modifiers = 0;
    };

    // Searches the flat table, which has m_keysymsPerKeycode entries for each keycode from
    // m_minKeycode on. With 7 per keycode and a minimum of 8, index 211 is column 1 of keycode 8 +
    // 211 / 7 = 38. A key whose two columns both match is listed once.
    [[nodiscard]] std::vector<xcb_keycode_t> keycodesOf(xcb_keysym_t keysym) const
    {
        std::vector<xcb_keycode_t> found;
        if (m_keysymsPerKeycode == 0)
            return found;
        for (std::size_t i = 0; i < m_keysyms.size(); ++i) {
            // Only the unshifted and shifted levels: later columns belong to other layouts.
            if (i % m_keysymsPerKeycode < 2 && m_keysyms[i] == keysym) {
                const auto keycode = static_cast<xcb_keycode_t>(m_minKeycode + i / m_keysymsPerKeycode);
                if (std::find(found.begin(), found.end(), keycode) == found.end())
                    found.push_back(keycode);
            }
        }
        return found;
    }

    // None when the key has no keysym or the current layout has no key for it. Alt is taken as
    // Mod1 and Super as Mod4, the usual X assignment.
    [[nodiscard]] std::optional<KeyGrab> grabFor(const KeyCombination& combination) const
    {
        const unsigned keysym = x11KeysymFor(combination.key);
        if (keysym == 0)
            return std::nullopt;
        KeyGrab grab;
        grab.keycodes = keycodesOf(keysym);
        if (grab.keycodes.empty())
            return std::nullopt;
        grab.modifiers = static_cast<std::uint16_t>((combination.ctrl ? XCB_MOD_MASK_CONTROL : 0)
                                                    | (combination.shift ? XCB_MOD_MASK_SHIFT : 0)
                                                    | (combination.alt ? XCB_MOD_MASK_1 : 0)
                                                    | (combination.meta ? XCB_MOD_MASK_4 : 0));
        return grab;
    }

    // Caps Lock and Num Lock must not stop the shortcut, so each is grabbed with them too.
    [[nodiscard]] static std::vector<std::uint16_t> withLocks(std::uint16_t modifiers)
    {
        // A grab matches the modifier state exactly. Ctrl+Shift is 4 | 1 = 5, and with Lock (2)
        // and Mod2 (16) the four masks are 5, 7, 21 and 23.
        return {modifiers, static_cast<std::uint16_t>(modifiers | kLockMask),
                static_cast<std::uint16_t>(modifiers | kNumLockMask),
                static_cast<std::uint16_t>(modifiers | kLockMask | kNumLockMask)};
    }

    // Keeps the grabs for all lock states or, after a refusal, none. The requests are issued
    // together and checked afterwards, so the four masks of a key need not cost a round trip each.
    Grab tryGrab(const KeyGrab& grab)
    {
        std::vector<xcb_void_cookie_t> cookies;
        for (const xcb_keycode_t keycode : grab.keycodes)
            for (const std::uint16_t modifiers : withLocks(grab.modifiers))
                cookies.push_back(xcb_grab_key_checked(m_connection, 1, m_root, modifiers, keycode,
                                                       XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        bool refused = false;
        for (const auto cookie : cookies) {
            XcbReply<xcb_generic_error_t> error(xcb_request_check(m_connection, cookie));
            if (error && error->error_code == kBadAccess)
                refused = true;
        }
        // Replies may have queued events without waking the socket notifier.
        QTimer::singleShot(0, this, [this] { drain(true); });
        if (refused) {
            ungrab(grab);
            return Grab::heldElsewhere;
        }
        return Grab::taken;
    }

    // Waits until the server has let go, so that the key is free for others once this returns.
    void ungrab(KeyGrab& grab)
    {
        if (grab.keycodes.empty())
            return;
        // The server works through requests in order, so an answer to the last one covers the
        // earlier ones too.
        std::optional<xcb_void_cookie_t> last;
        for (const xcb_keycode_t keycode : grab.keycodes)
            for (const std::uint16_t modifiers : withLocks(grab.modifiers))
                last = xcb_ungrab_key_checked(m_connection, keycode, m_root, modifiers);
        XcbReply<xcb_generic_error_t> error(xcb_request_check(m_connection, *last));
        grab.keycodes.clear();
        QTimer::singleShot(0, this, [this] { drain(true); });
    }
    // For callers that pass a grab they may not change: only the copy's keycodes are emptied.
    void ungrab(const KeyGrab& grab)
    {
        KeyGrab copy = grab;
        ungrab(copy);
    }

    // Reads the whole table at the start and again when the server reports a change, then derives
    // the keycodes of the modifier keys from it.
    void loadKeyboardMapping()
    {
        const xcb_setup_t* setup = xcb_get_setup(m_connection);
        m_minKeycode = setup->min_keycode;
        // Keycodes 8 to 255 give 255 - 8 + 1 = 248, which still fits the byte.
        const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
        XcbReply<xcb_get_keyboard_mapping_reply_t> reply(xcb_get_keyboard_mapping_reply(
            m_connection, xcb_get_keyboard_mapping(m_connection, setup->min_keycode, count), nullptr));
        // Keeps the earlier table; at the first load that is the empty one, and grabFor() then
        // finds no key.
        if (!reply)
            return;
        m_keysymsPerKeycode = reply->keysyms_per_keycode;
        const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(reply.get());
        m_keysyms.assign(keysyms, keysyms + xcb_get_keyboard_mapping_keysyms_length(reply.get()));
        // Runs after m_keysyms is filled, because keycodesOf() reads it. Left and right keys end
        // up in one set, so either one satisfies the modifier.
        const auto collect = [this](const auto& list) {
            QSet<xcb_keycode_t> codes;
            for (const xcb_keysym_t keysym : list)
                for (const xcb_keycode_t code : keycodesOf(keysym))
                    codes.insert(code);
            return codes;
        };
        m_shiftKeys = collect(kShiftKeysyms);
        m_controlKeys = collect(kControlKeysyms);
        m_altKeys = collect(kAltKeysyms);
        m_metaKeys = collect(kMetaKeysyms);
    }

    bool selectRawKeyEvents()
    {
        const xcb_query_extension_reply_t* extension = xcb_get_extension_data(m_connection, &xcb_input_id);
        if (!extension || !extension->present)
            return false;
        m_xinputOpcode = extension->major_opcode;
        // XInput2 requires a client to announce its version before it selects events.
        XcbReply<xcb_input_xi_query_version_reply_t> version(xcb_input_xi_query_version_reply(
            m_connection, xcb_input_xi_query_version(m_connection, 2, 2), nullptr));
        if (!version || version->major_version < 2)
            return false;
        struct {
            xcb_input_event_mask_t head;
            std::uint32_t mask;
        } mask{};
        // Master devices merge the attached keyboards, so a press is reported once and not again
        // for the physical device.
        mask.head.deviceid = XCB_INPUT_DEVICE_ALL_MASTER;
        mask.head.mask_len = 1;
        mask.mask = XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE;
        XcbReply<xcb_generic_error_t> error(
            xcb_request_check(m_connection, xcb_input_xi_select_events_checked(m_connection, m_root, 1, &mask.head)));
        return !error;
    }

    [[nodiscard]] bool anyDown(const QSet<xcb_keycode_t>& keys) const
    {
        for (const xcb_keycode_t key : keys)
            if (m_down.contains(key))
                return true;
        return false;
    }

    // Raw events carry no combined modifier state, so it is rebuilt from the keys known to be
    // down. Modifiers beyond the wanted ones do not matter.
    [[nodiscard]] bool talkModifiersHeld() const
    {
        return (!m_talkCombination.ctrl || anyDown(m_controlKeys)) && (!m_talkCombination.shift || anyDown(m_shiftKeys))
            && (!m_talkCombination.alt || anyDown(m_altKeys)) && (!m_talkCombination.meta || anyDown(m_metaKeys));
    }

    // Keeps m_down for each key, watched or not, since modifiers are judged by it. With Ctrl+M,
    // Ctrl then M down emits true; Ctrl up changes nothing, and M up emits false. Repeats are
    // skipped, so holding M and adding Ctrl later does not start talking.
    void onRawKey(xcb_keycode_t keycode, bool down, bool repeat)
    {
        if (down)
            m_down.insert(keycode);
        else
            m_down.remove(keycode);
        if (!m_talk || repeat)
            return;
        if (std::find(m_talk->keycodes.begin(), m_talk->keycodes.end(), keycode) == m_talk->keycodes.end())
            return;
        if (down && !m_talkDown && talkModifiersHeld()) {
            m_talkDown = true;
            emit pushToTalk(true);
        } else if (!down && m_talkDown) {
            m_talkDown = false;
            emit pushToTalk(false);
        }
    }

    // Handles events until none are left. With queuedOnly it takes just those xcb has already read
    // into memory, which the socket notifier cannot announce; otherwise it reads the socket as
    // well.
    void drain(bool queuedOnly)
    {
        // A slot of either signal may delete this object, so the loop checks before it touches a
        // member again.
        QPointer<X11Shortcuts> self(this);
        while (self) {
            XcbReply<xcb_generic_event_t> event(queuedOnly ? xcb_poll_for_queued_event(m_connection)
                                                           : xcb_poll_for_event(m_connection));
            if (!event)
                break;
            const std::uint8_t type = event->response_type & 0x7f;
            if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
                // Both carry the key and the time in the same places.
                const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event.get());
                // While a grabbed key is held, the server sends this client the other keys too;
                // they are passed over.
                const bool ours = std::find(m_toggleGrab.keycodes.begin(), m_toggleGrab.keycodes.end(), key->detail)
                    != m_toggleGrab.keycodes.end();
                if (!ours)
                    continue;
                if (type == XCB_KEY_RELEASE) {
                    // A release at time 5000 followed by a press of the same key at 5000 is a
                    // repeat; a press at 5140 toggles.
                    m_lastRelease = {key->detail, key->time};
                } else if (m_lastRelease != std::pair{key->detail, key->time}) {
                    // Auto-repeat sends a release and a press with the same time; one toggle per
                    // physical press.
                    emit togglePressed();
                }
            } else if (type == XCB_GE_GENERIC) {
                const auto* generic = reinterpret_cast<const xcb_ge_generic_event_t*>(event.get());
                if (generic->extension != m_xinputOpcode)
                    continue;
                if (generic->event_type == XCB_INPUT_RAW_KEY_PRESS || generic->event_type == XCB_INPUT_RAW_KEY_RELEASE) {
                    const auto* raw = reinterpret_cast<const xcb_input_raw_key_press_event_t*>(event.get());
                    onRawKey(static_cast<xcb_keycode_t>(raw->detail), generic->event_type == XCB_INPUT_RAW_KEY_PRESS,
                             (raw->flags & XCB_INPUT_KEY_EVENT_FLAGS_KEY_REPEAT) != 0);
                }
            } else if (type == XCB_MAPPING_NOTIFY) {
                loadKeyboardMapping();
            }
        }
        // A broken connection can leave its socket readable, and the notifier would then fire
        // without end.
        if (self && xcb_connection_has_error(m_connection))
            m_notifier->setEnabled(false);
    }

    xcb_connection_t* m_connection;
    xcb_window_t m_root;
    QSocketNotifier* m_notifier = nullptr;
    bool m_rawEvents = false;
    std::uint8_t m_xinputOpcode = 0;
    xcb_keycode_t m_minKeycode = 0;
    std::uint8_t m_keysymsPerKeycode = 0;
    std::vector<xcb_keysym_t> m_keysyms;
    QSet<xcb_keycode_t> m_shiftKeys, m_controlKeys, m_altKeys, m_metaKeys;
    QSet<xcb_keycode_t> m_down;
    std::optional<KeyCombination> m_toggle;
    KeyGrab m_toggleGrab;
    std::pair<xcb_keycode_t, xcb_timestamp_t> m_lastRelease{};
    std::optional<KeyGrab> m_talk;
    KeyCombination m_talkCombination;
    bool m_talkDown = false;
};

}  // namespace

std::unique_ptr<GlobalShortcuts> makeX11Shortcuts()
{
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    // xcb reports a failed connect through an error state on a connection that still has to be
    // closed.
    if (!connection || xcb_connection_has_error(connection)) {
        if (connection)
            xcb_disconnect(connection);
        return nullptr;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // A root window belongs to one screen; a display of ":0.1" gives number 1 and so one step.
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem) {
        xcb_disconnect(connection);
        return nullptr;
    }
    return std::make_unique<X11Shortcuts>(connection, screens.data->root);
}

}  // namespace tolvane::platform
