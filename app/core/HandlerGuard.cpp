// The guard around event handlers.
#include "app/core/HandlerGuard.h"

#include "app/core/UnitPublic.h"
#include "platform/UiServices.h"

void reportHandlerError()
{
    platform::ui().errorBox(currentExceptionMessage());
}
