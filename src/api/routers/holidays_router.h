#pragma once
#include <memory>

#include "api/router.h"

namespace calendar::holidays {
class HolidayService;
}

namespace api {

// /api/holidays: the cached holiday overlay, its sync and the feed's country and subdivision
// lists. The service commits its own steps around every wait on the feed.
Router holidays_router(std::shared_ptr<calendar::holidays::HolidayService> service);

}  // namespace api
