// Gallery states of the friends page: waiting for the first list, no username yet (with the
// server's refusal of a claim), the lists with a search result, and the page opened from a room
// after adding a friend. The activities client runs over a transport that answers each friends
// action with the state's canned answer (or never, to keep the page waiting).

#include "gallery_activities.h"
#include "gallery_hold.h"
#include "gallery_registry.h"

#include "activities/activities_room_activities.h"
#include "core/core_http.h"
#include "ui/friends/friends_page.h"
#include "ui/kit/page_stack.h"
#include "ui/shell/shell_scopes.h"
#include "voice/voice_controller.h"

#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <map>

namespace tolvane::gallery {

namespace {

using Json = nlohmann::ordered_json;

const domain::SavedRoom kFriendsRoom{QStringLiteral("Fr1endsR00mGa11ery00"), QStringLiteral("Game night"),
                                     kGallerySelf, QStringLiteral("ABCD2345EFGH6789"), {}};

// Canned answers by action: status and body. An action without one is never answered.
using Answers = std::map<std::string, std::pair<int, QByteArray>>;

// Chooses the answer by the action named in the request body and not by the path. The answers do
// not change, so a repeated "list" returns the same lists even after a claim or an add.
class CannedFriends final : public core::HttpTransport {
public:
    explicit CannedFriends(Answers answers) : m_answers(std::move(answers)) {}
    QCoro::Task<core::HttpResponse> send(core::HttpRequest request) override
    {
        // The body has to be a JSON object, or this throws. A missing action becomes an empty
        // string, which is then looked up like any other.
        const std::string action = Json::parse(request.body.toStdString()).value("action", std::string());
        const auto it = m_answers.find(action);
        if (it == m_answers.end()) {
            const GalleryHold hold;
            co_await hold;
        }
        core::HttpResponse response;
        response.status = it->second.first;
        response.headers = {{"Content-Type", "application/json"}};
        response.body = it->second.second;
        co_return response;
    }

private:
    Answers m_answers;
};

const QByteArray kNoUsername = R"({"username":null,"friends":[],"incoming":[],"outgoing":[],"more":false})";
const QByteArray kLists = R"({"username":"ana_plays","friends":["bo","chiara"],"incoming":["dmitri42"],
    "outgoing":["eliska"],"more":true})";

// An empty map leaves even "list" without an answer, which is how the loading state is made.
// `room` is set only for the page opened from a room.
QWidget *build(Answers answers, std::optional<domain::SavedRoom> room = std::nullopt)
{
    voice::VoiceControllerSetup voiceSetup;
    // These states start no call, so voice is switched off and no connection factory is given.
    voiceSetup.voiceEnabled = false;
    const ActivitiesWindow built = activitiesWindow(new CannedFriends(std::move(answers)), std::move(voiceSetup));
    built.stack->push(new ui::FriendsPage(built.activities, std::move(room)));
    return built.window;
}

// Several buttons may share a name, so the first visible one is clicked. A widget counts as
// visible only once its window is shown, so this has to run after that. With no match nothing
// happens, and Qt ignores a click on a disabled button.
void press(QWidget *window, const QString &button)
{
    for (auto *found : window->findChildren<QPushButton *>(button)) {
        if (found->isVisible()) {
            found->click();
            return;
        }
    }
}

// setText replaces the whole text and emits textChanged but not textEdited, so a page that listens
// only for the latter would miss it. A missing field is skipped.
void typeInto(QWidget *window, const QString &field, const QString &text)
{
    if (auto *edit = window->findChild<QLineEdit *>(field))
        edit->setText(text);
}

const QSize kSize{720, 1280};

const GalleryRegistrar kFriends{{
    {"friends/loading", kSize, [](const GalleryContext &) { return build({}); }},
    {"friends/no-username", kSize,
     [](const GalleryContext &) { return build({{"list", {200, kNoUsername}}}); }},
    {"friends/claim-refused", kSize,
     [](const GalleryContext &) {
         // "list" has to report no username so that there is a name to claim; the 409 then answers
         // the click with the server's own message.
         return build({{"list", {200, kNoUsername}},
                       {"claim", {409, R"({"error":"That username is taken. Try another one."})"}}});
     },
     [](QWidget *window) {
         // The name must be in the field before the button is pressed, because the click works
         // with what the field holds at that moment.
         typeInto(window, QStringLiteral("friends-username"), QStringLiteral("ana"));
         press(window, QStringLiteral("friends-claim"));
     }},
    {"friends/lists", kSize,
     [](const GalleryContext &) {
         // The lookup answer is fixed and does not depend on the text typed, so the search below
         // uses the same name, "fenna_k", to make the result fit.
         return build({{"list", {200, kLists}}, {"lookup", {200, R"({"user":{"id":"fenna","username":"fenna_k"}})"}}});
     },
     [](QWidget *window) {
         typeInto(window, QStringLiteral("friends-search"), QStringLiteral("fenna_k"));
         press(window, QStringLiteral("friends-find"));
     }},
    {"friends/load-failed", kSize,
     [](const GalleryContext &) { return build({{"list", {503, R"({"error":"The service is not available right now. Please try again shortly."})"}}}); }},
    {"friends/from-room", kSize,
     [](const GalleryContext &) {
         // The room is passed along with an answer for "addToRoom"; without that answer the click
         // below would leave the request waiting.
         return build({{"list", {200, kLists}}, {"addToRoom", {200, "{}"}}}, kFriendsRoom);
     },
     [](QWidget *window) { press(window, QStringLiteral("friends-add-to-room")); }},
}};

} // namespace

} // namespace tolvane::gallery
