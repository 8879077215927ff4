#include "Accessibility.h"

#include "TCheckList.h"
#include "TLineEdit.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

#include <utility>

namespace {

QAccessibleInterface* CreateAccessible(const QString& className, QObject* object) {
  if (!object || !object->isWidgetType()) return nullptr;
  auto* widget = static_cast<QWidget*>(object);
  if (className == QLatin1String("TCheckList"))
    return CreateCheckListAccessible(static_cast<TCheckList*>(widget));
  if (className == QLatin1String("TLineEdit"))
    return CreateLineEditAccessible(static_cast<TLineEdit*>(widget));
  // Windows of their own; the toolkit would call a plain widget a filler.
  if (className == QLatin1String("TfrmSplash")) return new QAccessibleWidget(widget, QAccessible::Window);
  if (className == QLatin1String("TfrmMorvaneUpd2Info"))
    return new QAccessibleWidget(widget, QAccessible::Dialog);
  return nullptr;
}

}  // namespace

void InstallAccessibility() {
  static bool installed = false;
  if (!std::exchange(installed, true)) QAccessible::installFactory(CreateAccessible);
}
