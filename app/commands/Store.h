#pragma once

#include <functional>

class QWidget;

namespace app {

// "Сохранить в памяти контроллера": after the operator confirms (when Ask),
// the controller is told to keep its working values in its permanent memory
// (1 written to SaveEEPROM). Done, when given, learns whether it was stored;
// a failure is shown as any write's is.
void StoreParameters(QWidget* Parent, bool Ask, std::function<void(bool Stored)> Done = {});

}  // namespace app
