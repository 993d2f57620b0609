// Page overrides: a job's `overrides` may select pages, never change them.
//
// The printer prints a job in one print mode, and libpappl makes every
// page's raster from the job's own options, so no attribute can take
// another value on some pages only.  The printer therefore advertises only
// the selectors of an override (kOverrideSelectors, overrides-supported),
// and a job request whose `overrides` holds anything else is refused with
// client-error-attributes-or-values-not-supported, the attribute returned
// among the unsupported ones: libpappl itself would keep such a job and
// print every page alike.
//
// libpappl 1.3.1 handles Print-Job, Create-Job, Validate-Job and
// Send-Document itself (the last copies the job attributes it carries into
// the job) and calls the application's operation callback only for
// operations it does not know.  What each of them does first, before it
// looks at the document or creates the job, is to ask
// _papplPrinterIsAuthorized, which it reaches through its symbol table:
// the application defines it, the executable exports it, and after
// libpappl's own answer it looks at the request.  Refused there, the
// request ends at once; libpappl then reads the rest of a document sent
// with it and sends the answer.
#include <dlfcn.h>
#include <pappl/pappl.h>

#include <algorithm>
#include <string_view>

#include "printer/printer.h"

namespace {

using rasterout::printer::kOverrideSelectors;

// The first member of `overrides` that is not a selector (or the attribute
// itself when it is not a collection), or nothing when every member is one.
const char *FirstOverriddenAttribute(ipp_attribute_t *overrides) {
  if (ippGetValueTag(overrides) != IPP_TAG_BEGIN_COLLECTION) return "overrides";
  for (int i = 0; i < ippGetCount(overrides); ++i) {
    ipp_t *override = ippGetCollection(overrides, i);
    for (ipp_attribute_t *member = ippFirstAttribute(override); member != nullptr;
         member = ippNextAttribute(override)) {
      const char *name = ippGetName(member);
      if (name == nullptr) continue;  // a group separator
      if (std::find(std::begin(kOverrideSelectors), std::end(kOverrideSelectors), std::string_view(name)) ==
          std::end(kOverrideSelectors)) {
        return name;
      }
    }
  }
  return nullptr;
}

bool TakesJobAttributes(ipp_op_t operation) {
  return operation == IPP_OP_PRINT_JOB || operation == IPP_OP_CREATE_JOB ||
         operation == IPP_OP_VALIDATE_JOB || operation == IPP_OP_SEND_DOCUMENT;
}

}  // namespace

extern "C" {

bool _papplPrinterIsAuthorized(pappl_client_t *client) {
  using IsAuthorized = bool (*)(pappl_client_t *);
  static const IsAuthorized isAuthorized =
      reinterpret_cast<IsAuthorized>(dlsym(RTLD_NEXT, "_papplPrinterIsAuthorized"));
  if (!isAuthorized(client)) return false;
  if (!TakesJobAttributes(papplClientGetOperation(client))) return true;
  ipp_t *request = papplClientGetRequest(client);
  ipp_attribute_t *overrides = ippFindAttribute(request, "overrides", IPP_TAG_ZERO);
  if (overrides == nullptr) return true;
  const char *overridden = FirstOverriddenAttribute(overrides);
  if (overridden == nullptr) return true;
  papplClientRespondIPP(client, IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES,
                        "The printer prints every page of a job alike: overrides may select documents, "
                        "copies and pages but not change '%s'.",
                        overridden);
  ipp_attribute_t *unsupported = ippCopyAttribute(papplClientGetResponse(client), overrides, 0);
  ippSetGroupTag(papplClientGetResponse(client), &unsupported, IPP_TAG_UNSUPPORTED_GROUP);
  return false;
}

}  // extern "C"
