#pragma once

// The gallery's registry of screens and states. Each gallery_<group>.cpp file registers its states
// with a file-level GalleryRegistrar; main.cpp renders them to PNG.
//
//   static const tolvane::gallery::GalleryRegistrar kRooms{{
//       {"rooms/library-empty", {1280, 720}, [](const GalleryContext &c) { return buildLibrary(c); }},
//   }};

#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

namespace tolvane::gallery {

// What a state builder gets. Screens that need services add them here (test doubles, in-memory
// stores) so every state is built the same way.
struct GalleryContext {
    QSize size;
};

struct GalleryState {
    QString name; // "group/state": also the PNG path under the output folder
    QSize size;   // logical window size
    std::function<QWidget *(const GalleryContext &)> build;
    // Runs after the window is shown at its size: open sheets, dialogs and snack messages here.
    std::function<void(QWidget *)> afterShow = {};
};

class GalleryRegistry {
public:
    static GalleryRegistry &instance()
    {
        static GalleryRegistry registry;
        return registry;
    }
    void add(GalleryState state) { m_states.push_back(std::move(state)); }
    [[nodiscard]] const std::vector<GalleryState> &states() const { return m_states; }

private:
    std::vector<GalleryState> m_states;
};

struct GalleryRegistrar {
    GalleryRegistrar(std::initializer_list<GalleryState> states)
    {
        for (const GalleryState &state : states)
            GalleryRegistry::instance().add(state);
    }
};

} // namespace tolvane::gallery
