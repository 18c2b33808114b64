#include "catalog.h"

#include <nlohmann/json.hpp>

#include "value.h"

namespace sqlstandin::engine {

const ColumnDef* TableDef::Col(std::string_view n) const {
  int i = ColIndex(n);
  return i < 0 ? nullptr : &cols[i];
}

int TableDef::ColIndex(std::string_view n) const {
  for (size_t i = 0; i < cols.size(); i++)
    if (CiCompare(cols[i].name, n) == 0 && cols[i].name.size() == n.size()) return static_cast<int>(i);
  for (size_t i = 0; i < cols.size(); i++)
    if (CiCompare(cols[i].name, n) == 0 && Utf8Length(cols[i].name) == Utf8Length(n)) return static_cast<int>(i);
  return -1;
}

std::string TableDefToJson(const TableDef& t) {
  nlohmann::json j;
  j["schema"] = t.schema;
  j["name"] = t.name;
  j["created"] = t.created;
  j["rowidIdentity"] = t.rowidIdentity;
  auto& cols = j["cols"];
  cols = nlohmann::json::array();
  for (auto& c : t.cols) {
    cols.push_back({{"name", c.name}, {"type", TypeCode(c.type)}, {"nullable", c.nullable},
                    {"identity", c.identity}, {"seed", c.seed}, {"incr", c.incr},
                    {"default", c.defaultSql}, {"defaultName", c.defaultName}});
  }
  auto& ix = j["indexes"];
  ix = nlohmann::json::array();
  for (auto& i : t.indexes)
    ix.push_back({{"name", i.name}, {"columns", i.columns}, {"unique", i.unique}, {"pk", i.primaryKey},
                  {"objectId", i.objectId}});
  return j.dump();
}

TableDef TableDefFromJson(const std::string& s) {
  TableDef t;
  auto j = nlohmann::json::parse(s, nullptr, false);
  if (j.is_discarded()) return t;
  t.schema = j.value("schema", "dbo");
  t.name = j.value("name", "");
  t.created = j.value("created", "");
  t.rowidIdentity = j.value("rowidIdentity", false);
  for (auto& c : j["cols"]) {
    ColumnDef d;
    d.name = c.value("name", "");
    d.type = TypeFromCode(c.value("type", int64_t(0)));
    d.nullable = c.value("nullable", true);
    d.identity = c.value("identity", false);
    d.seed = c.value("seed", int64_t(1));
    d.incr = c.value("incr", int64_t(1));
    d.defaultSql = c.value("default", "");
    d.defaultName = c.value("defaultName", "");
    if (d.identity) t.identityCol = static_cast<int>(t.cols.size());
    t.cols.push_back(d);
  }
  if (j.contains("indexes"))
    for (auto& i : j["indexes"]) {
      IndexDef d;
      d.name = i.value("name", "");
      d.columns = i.value("columns", std::vector<std::string>{});
      d.unique = i.value("unique", false);
      d.primaryKey = i.value("pk", false);
      d.objectId = i.value("objectId", int64_t(0));
      t.indexes.push_back(d);
    }
  return t;
}

static ColumnDef col(const char* name, SqlType t, bool nullable = true) {
  ColumnDef c;
  c.name = name;
  c.type = t;
  c.nullable = nullable;
  return c;
}

static const std::vector<ViewDef>& views() {
  static const std::vector<ViewDef> v = [] {
    SqlType sysname = NVarCharT(128), tiny{TypeId::TinyInt, 1, 3, 0}, small{TypeId::SmallInt, 2, 5, 0};
    SqlType desc = NVarCharT(60), ch2{TypeId::Char, 2, 0, 0}, ch1{TypeId::Char, 1, 0, 0};
    std::vector<ViewDef> r;
    r.push_back({"sys.databases",
                 {col("name", sysname), col("database_id", IntT()), col("source_database_id", IntT()),
                  col("owner_sid", {TypeId::VarBinary, 85, 0, 0}), col("create_date", DateTimeT()),
                  col("compatibility_level", tiny), col("collation_name", sysname), col("user_access", tiny),
                  col("user_access_desc", desc), col("is_read_only", BitT()), col("is_auto_close_on", BitT()),
                  col("state", tiny), col("state_desc", desc), col("recovery_model", tiny),
                  col("recovery_model_desc", desc)}});
    std::vector<ColumnDef> obj = {col("name", sysname), col("object_id", IntT()), col("principal_id", IntT()),
                                  col("schema_id", IntT()), col("parent_object_id", IntT()), col("type", ch2),
                                  col("type_desc", desc), col("create_date", DateTimeT()),
                                  col("modify_date", DateTimeT()), col("is_ms_shipped", BitT())};
    r.push_back({"sys.objects", obj});
    r.push_back({"sys.tables", obj});
    r.push_back({"sys.procedures", obj});
    r.push_back({"sys.columns",
                 {col("object_id", IntT()), col("name", sysname), col("column_id", IntT()),
                  col("system_type_id", tiny), col("user_type_id", IntT()), col("max_length", small),
                  col("precision", tiny), col("scale", tiny), col("collation_name", sysname),
                  col("is_nullable", BitT()), col("is_identity", BitT()), col("is_computed", BitT())}});
    r.push_back({"sys.types",
                 {col("name", sysname), col("system_type_id", tiny), col("user_type_id", IntT()),
                  col("schema_id", IntT()), col("max_length", small), col("precision", tiny), col("scale", tiny),
                  col("collation_name", sysname), col("is_nullable", BitT()), col("is_user_defined", BitT()),
                  col("is_table_type", BitT())}});
    r.push_back({"sys.partitions",
                 {col("partition_id", BigIntT()), col("object_id", IntT()), col("index_id", IntT()),
                  col("partition_number", IntT()), col("hobt_id", BigIntT()), col("rows", BigIntT()),
                  col("data_compression", tiny), col("data_compression_desc", desc)}});
    r.push_back({"sys.indexes",
                 {col("object_id", IntT()), col("name", sysname), col("index_id", IntT()), col("type", tiny),
                  col("type_desc", desc), col("is_unique", BitT()), col("is_primary_key", BitT()),
                  col("is_unique_constraint", BitT()), col("is_disabled", BitT()), col("has_filter", BitT())}});
    r.push_back({"sys.schemas", {col("name", sysname), col("schema_id", IntT()), col("principal_id", IntT())}});
    r.push_back({"sys.sql_modules", {col("object_id", IntT()), col("definition", NVarCharT(-1))}});
    r.push_back({"sys.server_principals",
                 {col("name", sysname), col("principal_id", IntT()), col("sid", {TypeId::VarBinary, 85, 0, 0}),
                  col("type", ch1), col("type_desc", desc), col("is_disabled", BitT()),
                  col("create_date", DateTimeT()), col("default_database_name", sysname)}});
    r.push_back({"sys.sql_logins",
                 {col("name", sysname), col("principal_id", IntT()), col("type", ch1), col("type_desc", desc),
                  col("is_disabled", BitT()), col("default_database_name", sysname)}});
    r.push_back({"sys.server_role_members", {col("role_principal_id", IntT()), col("member_principal_id", IntT())}});
    r.push_back({"sys.database_principals",
                 {col("name", sysname), col("principal_id", IntT()), col("type", ch1), col("type_desc", desc),
                  col("default_schema_name", sysname), col("create_date", DateTimeT()),
                  col("sid", {TypeId::VarBinary, 85, 0, 0})}});
    r.push_back({"sys.database_role_members", {col("role_principal_id", IntT()), col("member_principal_id", IntT())}});
    r.push_back({"INFORMATION_SCHEMA.TABLES",
                 {col("TABLE_CATALOG", sysname), col("TABLE_SCHEMA", sysname), col("TABLE_NAME", sysname),
                  col("TABLE_TYPE", VarCharT(10))}});
    r.push_back({"INFORMATION_SCHEMA.COLUMNS",
                 {col("TABLE_CATALOG", sysname), col("TABLE_SCHEMA", sysname), col("TABLE_NAME", sysname),
                  col("COLUMN_NAME", sysname), col("ORDINAL_POSITION", IntT()),
                  col("COLUMN_DEFAULT", NVarCharT(4000)), col("IS_NULLABLE", VarCharT(3)),
                  col("DATA_TYPE", sysname), col("CHARACTER_MAXIMUM_LENGTH", IntT()),
                  col("CHARACTER_OCTET_LENGTH", IntT()), col("NUMERIC_PRECISION", tiny),
                  col("NUMERIC_PRECISION_RADIX", small), col("NUMERIC_SCALE", IntT()),
                  col("DATETIME_PRECISION", small), col("COLLATION_NAME", sysname)}});
    r.push_back({"INFORMATION_SCHEMA.ROUTINES",
                 {col("ROUTINE_CATALOG", sysname), col("ROUTINE_SCHEMA", sysname), col("ROUTINE_NAME", sysname),
                  col("ROUTINE_TYPE", NVarCharT(20)), col("CREATED", DateTimeT()), col("LAST_ALTERED", DateTimeT())}});
    return r;
  }();
  return v;
}

const ViewDef* FindView(std::string_view schema, std::string_view name) {
  for (auto& v : views()) {
    auto dot = v.name.find('.');
    if (CiCompare(v.name.substr(0, dot), schema) == 0 && CiCompare(v.name.substr(dot + 1), name) == 0) return &v;
  }
  return nullptr;
}

const std::vector<SysType>& SysTypes() {
  static const std::vector<SysType> t = {
      {"bigint", 127, 8, 19, 0},      {"binary", 173, 8000, 0, 0},   {"bit", 104, 1, 1, 0},
      {"char", 175, 8000, 0, 0},      {"date", 40, 3, 10, 0},        {"datetime", 61, 8, 23, 3},
      {"datetime2", 42, 8, 27, 7},    {"datetimeoffset", 43, 10, 34, 7}, {"decimal", 106, 17, 38, 38},
      {"float", 62, 8, 53, 0},        {"int", 56, 4, 10, 0},         {"money", 60, 8, 19, 4},
      {"nchar", 239, 8000, 0, 0},     {"numeric", 108, 17, 38, 38},  {"nvarchar", 231, 8000, 0, 0},
      {"real", 59, 4, 24, 0},         {"smalldatetime", 58, 4, 16, 0}, {"smallint", 52, 2, 5, 0},
      {"smallmoney", 122, 4, 10, 4},  {"sysname", 231, 256, 0, 0},   {"time", 41, 5, 16, 7},
      {"tinyint", 48, 1, 3, 0},       {"uniqueidentifier", 36, 16, 0, 0}, {"varbinary", 165, 8000, 0, 0},
      {"varchar", 167, 8000, 0, 0},
  };
  return t;
}

int SystemTypeId(TypeId t) {
  switch (t) {
    case TypeId::BigInt: return 127;
    case TypeId::Binary: return 173;
    case TypeId::Bit: return 104;
    case TypeId::Char: return 175;
    case TypeId::Date: return 40;
    case TypeId::DateTime: return 61;
    case TypeId::DateTime2: return 42;
    case TypeId::DateTimeOffset: return 43;
    case TypeId::Decimal: return 106;
    case TypeId::Float: return 62;
    case TypeId::Int: return 56;
    case TypeId::Money: return 60;
    case TypeId::NChar: return 239;
    case TypeId::NVarChar: return 231;
    case TypeId::Real: return 59;
    case TypeId::SmallDateTime: return 58;
    case TypeId::SmallInt: return 52;
    case TypeId::SmallMoney: return 122;
    case TypeId::Time: return 41;
    case TypeId::TinyInt: return 48;
    case TypeId::UniqueIdentifier: return 36;
    case TypeId::VarBinary: return 165;
    case TypeId::VarChar: return 167;
  }
  return 0;
}

}  // namespace sqlstandin::engine
