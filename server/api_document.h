#pragma once
// The documents made from the route table's descriptions (RouteDoc): the
// OpenAPI document (docs/openapi.yaml), the route reference (docs/routes.md)
// and the Python client's table of plain routes. tools/openapi writes them;
// openapi_routes_test fails while a checked-in copy differs.
//
// Each throws std::invalid_argument on a row it cannot describe: a parameter
// or status it does not know, a schema that is not JSON.

#include <span>
#include <string>

#include "server/route_table.h"

namespace qorv {

std::string openApiDocument(std::span<const Route> routes);

std::string routeReference(std::span<const Route> routes);

// A Python module: one tuple per getter and action row, from which the
// client's Camera class makes its plain methods.
std::string clientPlainRoutes(std::span<const Route> routes);

}  // namespace qorv
