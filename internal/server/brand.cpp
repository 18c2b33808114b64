// The branding card of Setup: a company's saved letterhead and logo, read by anyone who may open
// the company and changed only by a SQL administrator; and the letterhead documents print.
#include "brand/brand.h"

#include <optional>

#include "base/strings.h"
#include "server/app.h"
#include "stmt/stmt.h"
#include "store/store.h"

namespace lumeo::server {
using namespace std::chrono_literals;

namespace {

struct brandReq {
  std::string DB;
  std::optional<brand::Brand> Brand;
  std::optional<std::string> Logo;  // absent leaves the logo; the empty text removes it
};

Status readBrandReq(const Request& r, brandReq& out) {
  return decodeJson(r.body, [&](const Json& j) -> Status {
    if (!j.is_object()) return base::Err("expected an object");
    for (const auto& [k, v] : j.items()) {
      if (base::EqualFold(k, "db")) {
        if (!v.is_null() && !v.is_string()) return base::Err("db must be text");
        out.DB = v.is_string() ? v.get<std::string>() : "";
      } else if (base::EqualFold(k, "brand")) {
        if (v.is_null()) continue;
        brand::Brand b;
        TRY(base::FromJson(v, b));
        out.Brand = std::move(b);
      } else if (base::EqualFold(k, "logo")) {
        if (v.is_null()) continue;
        if (!v.is_string()) return base::Err("logo must be text");
        out.Logo = v.get<std::string>();
      }
    }
    return {};
  });
}

}  // namespace

Status App::canBrand(std::string_view refusal) {
  std::optional<Session> s = session();
  // An open session (no sign-in required on this connection) may; a Klipboard user, or nobody
  // where sign-in is required, may not.
  if (s && (s->Admin || !s->Allowed)) return {};
  return base::Err(std::string(refusal));
}

arap::CompanyInfo App::letterhead(const base::Ctx& ctx, Client& c, std::string_view db) {
  arap::CompanyInfo lh = arap::Letterhead(ctx, c.M, db);
  auto st = c.Store();
  if (!st) return lh;
  auto [b, logo] = brand::Load(ctx, st->get(), db);
  return brand::Apply(std::move(lh), b, std::move(logo));
}

void App::brandRoutes(const Reg& reg) {
  // The step both routes start with: the body, the connection, and the one company it is for.
  struct brandCall {
    brandReq in;
    std::shared_ptr<Client> c;
    base::Ctx cx = base::Ctx::Background();
  };
  auto one = [this](Request& r) -> Result<brandCall> {
    brandCall o;
    TRY(readBrandReq(r, o.in));
    TRY(checkCompanyChoice("company", o.in.DB));
    if (o.in.Logo) TRY(checkText("picture", *o.in.Logo, 8 << 20));
    if (const auto& b = o.in.Brand) {
      for (const std::string* t : {&b->Name, &b->Phone, &b->Email, &b->Website, &b->TaxNo, &b->UpdatedBy, &b->UpdatedAt})
        TRY(checkName("letterhead", *t, 400));
      TRY(checkCount("address lines", b->Address.size(), 20));
      for (const std::string& l : b->Address) TRY(checkName("address line", l, 400));
    }
    o.c = TRY(conn());
    o.cx = ctx(r, 120s);
    o.in.DB = TRY(oneCompany(o.cx, *o.c, o.in.DB));
    return o;
  };

  reg("brand/get", [one](Request& r) -> Result<Json> {
    brandCall o = TRY(one(r));
    std::shared_ptr<store::Store> st = TRY(o.c->Store());
    auto [b, logo] = brand::Load(o.cx, st.get(), o.in.DB);
    return Json{{"db", o.in.DB},
                {"brand", Json(b.value_or(brand::Brand{}))},
                {"logo", logo},
                {"klipboard", Json(arap::Letterhead(o.cx, o.c->M, o.in.DB))}};
  });

  reg("brand/save", [this, one](Request& r) -> Result<Json> {
    brandCall o = TRY(one(r));
    TRY(canBrand());
    std::shared_ptr<store::Store> st = TRY(o.c->Store());
    if (o.in.Brand) {
      std::optional<Session> s = session();
      o.in.Brand->UpdatedBy = s && s->Admin && !s->User.empty() ? s->User : "administrator";
      TRY(brand::Save(o.cx, *st, o.in.DB, *o.in.Brand));
    }
    if (o.in.Logo) {
      TRY(brand::CheckLogo(*o.in.Logo));
      TRY(st->SetSettings(o.cx, {{brand::LogoKey(o.in.DB), *o.in.Logo}}));
    }
    return Json{{"ok", true}};
  });
}

}  // namespace lumeo::server
