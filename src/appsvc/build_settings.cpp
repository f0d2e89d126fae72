/*
 * Supplies the built-in service addresses: each macro takes its literal only when the build has
 * not defined it already, and the functions return the chosen values as new strings.
 */
#include "appsvc/build_settings.h"

#ifndef QV_HOLIDAYS_URL
#define QV_HOLIDAYS_URL "https://date.nager.at/api/v3"
#endif
#ifndef QV_STORE_CATALOGUE_URL
#define QV_STORE_CATALOGUE_URL "https://displaycatalog.mp.microsoft.com"
#endif
#ifndef QV_STORE_PRODUCT_ID
#define QV_STORE_PRODUCT_ID "9NQRVN3D0K1T"
#endif
#ifndef QV_SNAP_API_URL
#define QV_SNAP_API_URL "https://api.snapcraft.io"
#endif
#ifndef QV_SNAP_PAGE_URL
#define QV_SNAP_PAGE_URL "https://snapcraft.io/quorvin"
#endif
#ifndef QV_HOMEPAGE_URL
#define QV_HOMEPAGE_URL "https://quorvin.app/"
#endif
#ifndef QV_CHANGELOG_URL
#define QV_CHANGELOG_URL "https://quorvin.app/changelog"
#endif
#ifndef QV_SUPPORT_EMAIL
#define QV_SUPPORT_EMAIL "support@quorvin.app"
#endif

namespace appsvc {

std::string support_mailbox() { return QV_SUPPORT_EMAIL; }

std::string default_holidays_url() { return QV_HOLIDAYS_URL; }

// Leaves override_url empty, which makes channel_for() fall back to the addresses filled in here.
ChannelSettings default_channels() {
  ChannelSettings c;
  c.store_catalogue_url = QV_STORE_CATALOGUE_URL;
  c.store_product_id = QV_STORE_PRODUCT_ID;
  c.snap_api_url = QV_SNAP_API_URL;
  c.snap_page_url = QV_SNAP_PAGE_URL;
  // The mac channel appends its "?nc=" query to this text as it stands, so the trailing slash ends
  // up in the request.
  c.homepage_url = QV_HOMEPAGE_URL;
  c.changelog_url = QV_CHANGELOG_URL;
  return c;
}

}  // namespace appsvc
