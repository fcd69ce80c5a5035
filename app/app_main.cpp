#include "app_main.h"

#include <QVBoxLayout>
#include <QLabel>
#include <QWidget>

namespace tolvane {

void startApplication(QWidget* container, AppLaunch launch)
{
    // Start-up sequence lands with the services; until then show the not-configured screen.
    auto* layout = new QVBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel(QStringLiteral("Tolvane"), container));
    if (launch.rootPlaced)
        launch.rootPlaced();
}

}  // namespace tolvane
