#pragma once
// The rows of a PostgreSQL result as the JSON text the SQL answer carries:
// an array of objects, keys in column order, values typed by column type.
// Written straight from libpq's text values into one buffer: a 100k-row
// answer builds no tree.
#include <libpq-fe.h>

#include <string>

namespace devsvc {

std::string pgRowsJson(const PGresult* r);

}  // namespace devsvc
