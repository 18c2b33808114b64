/*
 * Builds the fixed side of a sample set of books: chart of accounts, users, items, suppliers and
 * customers, at a size set by a Scale. NewCompany copies a Profile into a Books, adds the shared
 * accounts, then runs makeItems, makeSuppliers and makeCustomers in turn on one Rng, so a draw
 * added in one of them shifts the ones that follow. The home currency and locations have to be
 * filled in before those steps, because they read them. MakeExtra then turns a finished Books into
 * a further company. The lookups at the end rely on the accounts staying sorted by code.
 */
#include "company.h"

#include <openssl/evp.h>

#include <algorithm>

#include <set>

#include <fmt/format.h>

#include "base/encoding.h"
#include "base/strings.h"

namespace lumeo::sampledata {

Scale SmallScale() {
  Scale s;
  s.name = "small";
  s.invoicesPerDay = 0.45;
  s.quotesPerDay = 0.2;
  s.ordersPerDay = 0.15;
  s.creditNotesPerDay = 0.02;
  s.advancesPerDay = 0.01;
  s.customers = 24;
  s.stockSuppliers = 3;
  // This equals the number of templates in kItemSpecs, so the small company gets each template
  // once and no brand or family variants.
  s.items = 28;
  s.costFactor = 0.012;
  return s;
}

Scale LargeScale() {
  Scale s;
  s.name = "large";
  s.invoicesPerDay = 64;
  s.quotesPerDay = 12;
  s.ordersPerDay = 10;
  s.creditNotesPerDay = 1.8;
  s.advancesPerDay = 0.7;
  // The cash customer counts towards this figure, so makeCustomers adds 1999 others. Places and
  // trades give fewer than 1000 different names, so repeated names are certain at this size and
  // are told apart by a number.
  s.customers = 2000;
  s.stockSuppliers = 40;
  // The first round over the templates yields 28 items and each later round 25, since services are
  // not repeated. Reaching 600 therefore takes variants up to 23, which is more than there are
  // brands or vehicle families.
  s.items = 600;
  s.costFactor = 1.6;
  return s;
}

namespace {

// Returns the raw digest bytes, 32 for SHA-256 and 16 for MD5. They may include zero bytes, so the
// string is built with the length n and not as a C string; callers turn it into hex.
std::string digest(const EVP_MD* md, const std::string& text) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), out, &n, md, nullptr);
  return std::string(reinterpret_cast<char*>(out), n);
}

// The position in this array is the class number used by AccountSpec::cls and by the custom labels
// of a Profile: 3 is "Trade debtors", 29 is "Sales". Inserting or moving an entry would silently
// reclassify accounts. The length is repeated in the loop in NewCompany that fills the classes.
const char* kClassLabels[46] = {
    "Other current assets", "Cash", "Bank", "Trade debtors", "Other debtors and prepayments",
    "Stock", "Investments", "Land and buildings", "Plant, vehicles and equipment",
    "Other non-current assets", "Trade creditors", "Bank overdrafts", "Accruals", "Other creditors",
    "Deposits received", "VAT", "PAYE and payroll taxes", "Other payroll liabilities", "Income tax",
    "Short-term loans", "Long-term loans", "Revaluation reserve", "Other reserves", "Share capital",
    "Retained earnings", "Share premium", "Drawings", "Dividends", "Owners' current accounts", "Sales",
    "Service income", "Other income", "Interest received", "Exchange differences",
    "Selling and marketing", "Cost of sales", "Direct costs", "Administration", "Premises",
    "Repairs and maintenance", "Salaries and wages", "Staff costs", "Finance costs", "Taxation",
    "Depreciation", "Other expenses"};

// One row of the chart before it is tied to a company. cls is an index into kClassLabels, and an
// empty currency is resolved by addAccounts, so the same row can serve companies with different
// home currencies.
struct AccountSpec {
  int code;
  const char* name;
  int type, cls;
  const char* currency;  // "" = home
  bool inactive;
};

// An empty currency becomes b.home, so b.home must be set before this is called. Rows are appended
// in the order given; NewCompany sorts the whole chart once both lists are in.
void addAccounts(Books& b, const std::vector<AccountSpec>& specs) {
  for (const auto& s : specs) {
    b.accounts.push_back({s.code, s.name, s.type, s.cls, *s.currency ? s.currency : b.home, s.inactive});
  }
}

// The parts of the chart that both companies share.
void commonAccounts(Books& b) {
  using namespace acct;
  addAccounts(b, {
      {kTill, "Cash till", kAsset, 1, "", false},
      {kPetty, "Petty cash", kAsset, 1, "", false},
      {kDebtors, "Debtors control", kAsset, 3, "", false},
      {kAdvances, "Staff advances", kAsset, 4, "", false},
      {kPrepaid, "Prepayments", kAsset, 4, "", false},
      {kStock, "Stock on hand", kAsset, 5, "", false},
      {kInvest, "Investments - unit trusts", kAsset, 6, "", false},
      {kLand, "Land and buildings", kAsset, 7, "", false},
      {kVehicles, "Motor vehicles - cost", kAsset, 8, "", false},
      {kVehiclesDep, "Motor vehicles - accumulated depreciation", kAsset, 8, "", false},
      {kComputers, "Computer equipment - cost", kAsset, 8, "", false},
      {kComputersDep, "Computer equipment - accumulated depreciation", kAsset, 8, "", false},
      {kSoftware, "Software licences", kAsset, 9, "", false},
      {kCreditors, "Creditors control", kLiability, 10, "", false},
      {kAccruals, "Accruals", kLiability, 12, "", false},
      {kOtherCreditors, "Other creditors", kLiability, 13, "", false},
      {kDeposits, "Customer deposits", kLiability, 14, "", false},
      {kVatOut, "VAT Output", kLiability, 15, "", false},
      {kVatIn, "VAT Input", kLiability, 15, "", false},
      {kPaye, "PAYE payable", kLiability, 16, "", false},
      {kNssa, "NSSA payable", kLiability, 17, "", false},
      {kTaxPayable, "Income tax payable", kLiability, 18, "", false},
      {kShortLoan, "Short-term loan - Zambezi Commercial", kLiability, 19, "", false},
      {kLongLoan, "Long-term loan - Highveld Bank", kLiability, 20, "", false},
      {kCapital, "Share capital", kEquity, 23, "", false},
      {kRevaluation, "Revaluation reserve", kEquity, 21, "", false},
      {kRetained, "Retained earnings", kEquity, 24, "", false},
      {kSalesLub, "Sales - lubricants", kIncome, 29, "", false},
      {kSalesHardware, "Sales - hardware and spares", kIncome, 29, "", false},
      {kSalesExport, "Export sales (zero rated)", kIncome, 29, "", false},
      {kServices, "Service income - delivery and labour", kIncome, 30, "", false},
      {kInterestIn, "Interest received", kIncome, 32, "", false},
      {kFxRealised, "Exchange differences realised", kIncome, 33, "", false},
      {kSundryIncome, "Sundry income", kIncome, 31, "", false},
      {kCostOfSales, "Cost of sales", kExpense, 35, "", false},
      {kSundryPurchases, "Purchases - sundry stock", kExpense, 36, "", false},
      {kFreight, "Freight inwards", kExpense, 36, "", false},
      {kAdvertising, "Advertising and marketing", kExpense, 34, "", false},
      {kSalaries, "Salaries and wages", kExpense, 40, "", false},
      {kWelfare, "Staff welfare", kExpense, 41, "", false},
      {kRent, "Rent", kExpense, 38, "", false},
      {kElectricity, "Electricity and water", kExpense, 38, "", false},
      {kRepairs, "Repairs and maintenance", kExpense, 39, "", false},
      {kStationery, "Stationery and office expenses", kExpense, 37, "", false},
      {kTelephone, "Telephone and internet", kExpense, 37, "", false},
      {kBankCharges, "Bank charges", kExpense, 37, "", false},
      {kEntertainment, "Entertainment", kExpense, 37, "", false},
      {kAudit, "Audit fees", kExpense, 37, "", false},
      {kCourierOld, "Courier costs (old)", kExpense, 37, "", true},
      {kDepreciation, "Depreciation", kExpense, 44, "", false},
      {kFxRevaluation, "Foreign exchange revaluation", kExpense, 45, "", false},
      {kInterestOut, "Interest paid", kExpense, 42, "", false},
      {kTaxExpense, "Income tax expense", kExpense, 43, "", false},
      {kDonations, "Donations", kExpense, 45, "", false},
      {kBadDebts, "Bad debts written off", kExpense, 45, "", false},
  });
}

// Brands and vehicle families for the item names: invented, so that no maker is named.
const char* kBrands[] = {"Kudu", "Mopani", "Baobab", "Zambezi", "Impala", "Msasa", "Marula", "Kariba",
                         "Eland", "Sable", "Nyala", "Mukwa", "Tsessebe", "Pangolin", "Hornbill",
                         "Chiredzi", "Mazowe", "Runde", "Save", "Gwayi"};
// makeItems starts again at the first entry when the variants outnumber this list, and then puts
// the variant number in the description to keep the texts different.
const char* kFamilies[] = {"2.4D pickups", "1.5 sedans", "light trucks", "heavy trucks", "tractors",
                           "generators", "minibuses", "motorcycles", "forklifts", "compressors"};

// A template from which makeItems derives one or more items. Amounts are in US cents before the
// random spread and the conversion to home currency, so 480 stands for 4.80 dollars. A zero cost
// stays zero through both steps.
struct ItemSpec {
  const char* code;
  const char* desc;
  const char* category;
  const char* unit;
  bool service;
  Cents costUsd;  // 0: no cost held
  Cents priceUsd;
  int typicalQty;
  bool byFamily;  // variants by vehicle family rather than by brand
};

const ItemSpec kItemSpecs[] = {
    {"LUB15W40", "Engine oil 15W40", "LUBRICANTS", "L", false, 310, 480, 20, false},
    {"LUB20W50", "Engine oil 20W50", "LUBRICANTS", "L", false, 295, 455, 20, false},
    {"LUB80W90", "Gear oil 80W90", "LUBRICANTS", "L", false, 340, 530, 10, false},
    {"LUBHYD68", "Hydraulic oil 68", "LUBRICANTS", "LTR", false, 260, 410, 40, false},
    {"LUBATF3", "Automatic transmission fluid", "LUBRICANTS", "L", false, 390, 610, 5, false},
    {"LUB2T", "Two-stroke oil", "LUBRICANTS", "litre", false, 420, 690, 5, false},
    {"CHMBRK4", "Brake fluid DOT4 500ml", "CHEMICALS", "EA", false, 350, 560, 6, false},
    {"CHMCOOL", "Coolant concentrate 5L", "CHEMICALS", "EA", false, 1150, 1790, 4, false},
    {"CHMDEGR", "Degreaser 5L", "CHEMICALS", "EA", false, 780, 1250, 3, false},
    {"FLTOIL", "Oil filter", "FILTERS", "EA", false, 520, 890, 6, true},
    {"FLTAIR", "Air filter", "FILTERS", "EA", false, 910, 1490, 4, true},
    {"FLTFUEL", "Fuel filter", "FILTERS", "EA", false, 640, 1090, 4, true},
    {"HWSPAN", "Spanner set 12 piece", "TOOLS", "EA", false, 2400, 3900, 1, false},
    {"HWSOCK", "Socket set 1/2 inch", "TOOLS", "EA", false, 4100, 6500, 1, false},
    {"HWGREASE", "Grease gun 500cc", "TOOLS", "EA", false, 1650, 2690, 2, false},
    {"HWJACK", "Trolley jack 2 ton", "TOOLS", "EA", false, 5200, 8400, 1, false},
    {"BAT100", "Battery 12V 100Ah", "BATTERIES", "EA", false, 9800, 14900, 2, true},
    {"BAT65", "Battery 12V 65Ah", "BATTERIES", "EA", false, 6900, 10500, 2, true},
    {"TYR195", "Tyre 195/65R15", "TYRES", "EA", false, 5600, 8200, 4, false},
    {"TYR265", "Tyre 265/65R17", "TYRES", "EA", false, 11200, 15900, 4, false},
    {"WIPER", "Wiper blades pair", "SPARES", "PR", false, 0, 1450, 2, true},
    {"SPKPLUG", "Spark plugs set of 4", "SPARES", "SET", false, 0, 1980, 2, true},
    {"BRKPAD", "Brake pads front", "SPARES", "SET", false, 2700, 4300, 1, true},
    {"BULBH4", "Headlamp bulb H4", "SPARES", "EA", false, 0, 520, 4, false},
    {"RAGS", "Cleaning rags 10kg bale", "CONSUMABLES", "EA", false, 1300, 2100, 2, false},
    {"SRVDEL", "Delivery charge", "SERVICE", "EA", true, 0, 2500, 1, false},
    {"SRVLAB", "Labour per hour", "SERVICE", "HR", true, 0, 1800, 2, false},
    {"SRVOIL", "Oil analysis", "SERVICE", "EA", true, 0, 4500, 1, false},
};

// Several draws below index this and the next name tables with literal upper bounds: 39 for
// places, 19 for trades, 5 for South African towns, 15 for first and last names, 9 for streets.
// Shortening a table without lowering its bound would read past the end, and added entries would
// not be drawn until the bound is raised.
const char* kPlaces[] = {"Mabvuku", "Chitungwiza", "Kwekwe", "Gweru", "Masvingo", "Marondera", "Chinhoyi",
                         "Kadoma", "Bindura", "Rusape", "Nyanga", "Hwange", "Beitbridge", "Chegutu",
                         "Norton", "Ruwa", "Zvishavane", "Karoi", "Victoria", "Avondale", "Borrowdale",
                         "Msasa", "Workington", "Southerton", "Belvedere", "Eastlea", "Hillside",
                         "Famona", "Nkulumane", "Gokwe", "Shurugwi", "Mvurwi", "Glendale", "Banket",
                         "Headlands", "Chipinge", "Checheche", "Triangle", "Mashava", "Filabusi"};
const char* kTrades[] = {"Motors", "Hardware", "Transport", "Engineering", "Farm Supplies", "Auto Spares",
                         "Logistics", "Construction", "Mining Supplies", "Garage", "Fleet Services",
                         "Tractors", "Agri Services", "Builders", "Haulage", "Plant Hire", "Timbers",
                         "Irrigation", "Cold Storage", "Bus Services"};
const char* kSaTowns[] = {"Musina", "Polokwane", "Louis Trichardt", "Tzaneen", "Thohoyandou", "Mokopane"};
const char* kFirst[] = {"Tendai", "Rudo", "Farai", "Nyasha", "Tatenda", "Chipo", "Kuda", "Tinashe",
                        "Rumbi", "Simba", "Vimbai", "Tafara", "Ruvimbo", "Blessing", "Memory", "Tapiwa"};
const char* kLast[] = {"Moyo", "Ncube", "Dube", "Sibanda", "Mpofu", "Chikowore", "Mutasa", "Nyathi",
                       "Gumbo", "Chirwa", "Maposa", "Zhou", "Mlambo", "Banda", "Marufu", "Chari"};
const char* kStreets[] = {"Samora Machel Avenue", "Julius Nyerere Way", "Robert Mugabe Road",
                          "Kwame Nkrumah Avenue", "Leopold Takawira Street", "Herbert Chitepo Street",
                          "Fife Avenue", "Jason Moyo Avenue", "Lobengula Street", "Main Street"};

// Makes the middle part of a mail domain: letters and digits in lower case, everything else
// dropped, at most 18 characters. "O'Brien Haulage (Pvt) Ltd" becomes "obrienhaulagepvtlt". The
// casts to unsigned char are needed because the ctype functions are undefined for negative values,
// which the bytes of an accented letter can be.
std::string slug(const std::string& name) {
  std::string s;
  for (char c : name) {
    if (std::isalnum(static_cast<unsigned char>(c))) s += char(std::tolower(static_cast<unsigned char>(c)));
    if (s.size() >= 18) break;
  }
  return s;
}

// Takes the first three letters in upper case, padded with X if the name has fewer, and appends
// the lowest number not yet in use. Two names starting with "Msasa" get MSA001 and MSA002. The
// caller keeps the set for as long as ids must be unique, so suppliers and customers, which have a
// set each, may share an id.
std::string accountId(const std::string& name, std::set<std::string>& used) {
  std::string stem;
  for (char c : name) {
    if (std::isalpha(static_cast<unsigned char>(c))) stem += char(std::toupper(static_cast<unsigned char>(c)));
    if (stem.size() == 3) break;
  }
  while (stem.size() < 3) stem += 'X';
  for (int n = 1;; n++) {
    std::string id = fmt::format("{}{:03}", stem, n);
    if (used.insert(id).second) return id;
  }
}

std::string phone(Rng& rng, bool southAfrica) {
  if (southAfrica) return fmt::format("+27 15 {:03} {:04}", rng.Int(200, 999), rng.Int(0, 9999));
  return fmt::format("+263 {} {:03} {:04}", rng.Chance(0.5) ? "242" : "772", rng.Int(100, 999),
                     rng.Int(0, 9999));
}

// One fixed factor of 27 applies to any home currency other than USD: 480 US cents become 12960
// home cents.
Cents inHome(const Books& b, Cents usd) { return b.home == "USD" ? usd : usd * 27; }

// Walks the templates round after round until the list is long enough. i / specs is the round:
// round 0 takes the template as it stands, later rounds make variants with a numbered code. With
// 28 templates, i = 317 is template 9 in round 11, so its code is FLTOIL-11, and since there are
// only 10 families its text is "Oil filter for 2.4D pickups (11)".
void makeItems(Books& b, const Scale& scale, Rng& rng) {
  size_t specs = std::size(kItemSpecs);
  for (int i = 0; int(b.items.size()) < scale.items; i++) {
    const ItemSpec& s = kItemSpecs[size_t(i) % specs];
    int variant = i / int(specs);
    Item it;
    if (variant == 0) {
      it.code = s.code;
      it.desc = s.desc;
    } else if (s.service) {
      // Skipping adds nothing to the list while i still moves on, so the loop goes on until the
      // other templates have filled it.
      continue;  // one of each service is enough
    } else if (s.byFamily) {
      const char* fam = kFamilies[size_t(variant - 1) % std::size(kFamilies)];
      it.code = fmt::format("{}-{:02}", s.code, variant);
      it.desc = fmt::format("{} for {}", s.desc, fam);
      if (variant > int(std::size(kFamilies))) it.desc += fmt::format(" ({})", variant);
    } else {
      const char* brand = kBrands[size_t(variant - 1) % std::size(kBrands)];
      it.code = fmt::format("{}-{:02}", s.code, variant);
      it.desc = fmt::format("{} {}", brand, s.desc);
      if (variant > int(std::size(kBrands))) it.desc += fmt::format(" ({})", variant);
    }
    it.category = s.category;
    it.unit = s.unit;
    it.service = s.service;
    // Cost and price share one spread, so an item keeps its template's margin apart from the cut
    // to whole cents. At a spread of 1.1, a cost of 310 and a price of 480 become 341 and 528.
    double spread = 0.85 + 0.3 * rng.Unit();
    Cents cost = Cents(double(s.costUsd) * spread);
    Cents price = Cents(double(s.priceUsd) * spread);
    // A few more items than the templates say are held without a cost in the larger books.
    if (variant > 0 && !s.service && rng.Chance(0.04)) cost = 0;
    it.cost = inHome(b, cost);
    // The last cost wanders a little around the cost, and the zero case is kept apart so that an
    // item held without a cost has no last cost either.
    it.lastCost = cost == 0 ? 0 : inHome(b, Cents(double(cost) * (0.97 + 0.08 * rng.Unit())));
    it.price = inHome(b, price);
    it.typicalQty = s.typicalQty;
    b.items.push_back(it);
  }
  // Two discontinued items, kept in the list with nothing on hand.
  for (size_t i = b.items.size() - 1, n = 0; n < 2 && i > 0; i--) {
    // The search runs from the end and passes over services and items without a cost. In the
    // 28-item list it skips the three services, marks the cleaning rags, skips the headlamp bulb,
    // which has no cost, and marks the brake pads.
    if (!b.items[i].service && b.items[i].cost > 0) {
      b.items[i].inactive = true;
      b.items[i].desc += " (discontinued)";
      n++;
    }
  }
}

struct SupplierSpec {
  const char* name;
  const char* currency;  // "" = home
  bool vat;
};

// Fills the list in three blocks: the stock suppliers at indices 0 to stockSuppliers - 1, then the
// service suppliers, then one inactive supplier. Other code finds suppliers by index, so the
// blocks and the order inside them must stay as they are. With 3 stock suppliers, the rent
// supplier is at index 3.
void makeSuppliers(Books& b, const Scale& scale, Rng& rng) {
  std::set<std::string> used;
  auto add = [&](std::string name, std::string cur, bool vat, bool sa) {
    Party p;
    p.name = std::move(name);
    p.id = accountId(p.name, used);
    p.currency = cur.empty() ? b.home : cur;
    p.vatRegistered = vat;
    p.terms = rng.Chance(0.7) ? 30 : 60;
    p.email = rng.Chance(0.85) ? fmt::format("accounts@{}.example", slug(p.name)) : "";
    p.phone = phone(rng, sa);
    p.contact = fmt::format("{} {}", kFirst[rng.Int(0, 15)], kLast[rng.Int(0, 15)]);
    if (sa) {
      p.address[0] = fmt::format("{} Industrial Park", kSaTowns[rng.Int(0, 5)]);
      p.address[1] = "Limpopo";
      p.address[3] = "South Africa";
    } else {
      p.address[0] = fmt::format("{} {}", rng.Int(1, 240), kStreets[rng.Int(0, 9)]);
      p.address[1] = rng.Chance(0.5) ? "Harare" : "Bulawayo";
      p.address[3] = "Zimbabwe";
    }
    b.suppliers.push_back(p);
  };
  // Stock suppliers first: their indices are what the items point at.
  const SupplierSpec stock[] = {
      {"Savanna Lubricants Distributors (Pvt) Ltd", "USD", true},
      {"Limpopo Auto Parts (Pty) Ltd", "ZAR", false},
      {"Msasa Hardware Wholesalers (Pvt) Ltd", "", true},
  };
  for (int i = 0; i < scale.stockSuppliers; i++) {
    const SupplierSpec& s = stock[size_t(i) % std::size(stock)];
    std::string name = s.name;
    // Past the three named suppliers, only the currency and VAT flag are taken from the cycled
    // row. i = 4 gives "Masvingo Distributors (Pvt) Ltd" with the ZAR row. Names stay distinct up
    // to 40 suppliers; from i = 43 on, both place and ending would repeat.
    if (i >= int(std::size(stock))) {
      name = fmt::format("{} {} (Pvt) Ltd", kPlaces[size_t(i) % std::size(kPlaces)], i % 2 ? "Wholesale" : "Distributors");
    }
    // The South African address and phone number follow from the currency of the row, so a ZAR
    // supplier is placed there even when its generated name carries a local town.
    add(name, s.currency, s.vat, std::string(s.currency) == "ZAR");
  }
  // Then the suppliers of services, in a fixed order (see expenseSupplier in the simulation).
  const SupplierSpec services[] = {
      {"Kopje Properties (Pvt) Ltd", "USD", true},  // rent
      {"National Power Utility", "ZIG", true},
      {"Savanna Telecom (Pvt) Ltd", "USD", true},       // telephone and internet
      {"Ngoma Advertising", "", true},
      {"Chari Motor Repairs", "", false},              // not VAT registered
      {"Mpofu & Partners Chartered Accountants", "USD", true},
      {"Marula Office Supplies (Pvt) Ltd", "", true},
  };
  for (const auto& s : services) add(s.name, s.currency, s.vat, false);
  // One supplier no longer used.
  add("Kopje Couriers", "", true, false);
  b.suppliers.back().inactive = true;
  b.suppliers.back().inactiveFrom = 0;
}

// Adds the cash customer at index 0 and then random ones until the total reaches scale.customers.
// b.locations, reps and currencyMix must not be empty, since the first entry or a random one is
// taken from them without a check.
void makeCustomers(Books& b, const Scale& scale, Rng& rng, const std::vector<std::string>& reps,
                   const std::vector<std::string>& currencyMix) {
  std::set<std::string> used;
  std::set<std::string> names;
  Party cash;
  cash.id = "CASH";
  // The id is reserved by hand because it does not come from accountId.
  used.insert("CASH");
  cash.name = "Cash sales";
  cash.currency = b.home;
  cash.terms = 0;
  cash.cash = true;
  cash.location = b.locations[0];
  cash.rep = reps[0];
  b.customers.push_back(cash);
  for (int i = 0; int(b.customers.size()) < scale.customers; i++) {
    Party p;
    // Repeated entries in the mix act as weights. A list with USD seven times, ZIG twice and ZAR
    // once makes about seven customers in ten USD customers.
    std::string cur = currencyMix[rng.Int(0, int64_t(currencyMix.size()) - 1)];
    bool sa = cur == "ZAR";
    // Two names are fixed, so every company with at least five customers has one with an accented
    // letter and one with an apostrophe. They end up at indices 3 and 4, after the cash customer.
    // The currency drawn above is overridden, and sa is cleared with it so that the address and
    // phone stay local.
    if (i == 2) {
      p.name = "Zambezi Caf\xC3\xA9 & Bakery (Pvt) Ltd";  // a name that needs more than ASCII
      cur = b.home;
      sa = false;
    } else if (i == 3) {
      p.name = "O'Brien Haulage (Pvt) Ltd";
      cur = b.home;
      sa = false;
    } else if (sa) {
      p.name = fmt::format("{} {} (Pty) Ltd", kSaTowns[rng.Int(0, 5)], kTrades[rng.Int(0, 19)]);
    } else {
      p.name = fmt::format("{} {} (Pvt) Ltd", kPlaces[rng.Int(0, 39)], kTrades[rng.Int(0, 19)]);
    }
    // On a repeat, the number of names so far goes in before the company ending: with 120 names
    // known, a second "Kwekwe Motors (Pvt) Ltd" becomes "Kwekwe Motors 120 (Pvt) Ltd". Each
    // customer adds one name to the set, so the number is not used twice. Searching for " (P"
    // finds both the (Pvt) and the (Pty) ending.
    if (!names.insert(p.name).second) {
      p.name = fmt::format("{} {}", p.name.substr(0, p.name.find(" (P")), names.size()) +
               (sa ? " (Pty) Ltd" : " (Pvt) Ltd");
      names.insert(p.name);
    }
    p.id = accountId(p.name, used);
    p.currency = cur;
    int t = int(rng.Int(0, 9));
    // Of the ten equally likely values, six give terms of 30, two give 60, one gives 7 and one
    // gives 45.
    p.terms = t < 6 ? 30 : t < 8 ? 60 : t < 9 ? 7 : 45;
    p.contact = fmt::format("{} {}", kFirst[rng.Int(0, 15)], kLast[rng.Int(0, 15)]);
    // Values 0 to 6 give one address and 7 and 8 give two in a single field, parted by a
    // semicolon, the second made from the contact's first name. With 9 the field is left as it
    // was, so code reading customers meets all three cases.
    int mail = int(rng.Int(0, 9));
    std::string domain = slug(p.name) + ".example";
    if (mail < 7) p.email = "accounts@" + domain;
    else if (mail < 9) p.email = fmt::format("accounts@{}; {}@{}", domain, base::ToLower(p.contact.substr(0, p.contact.find(' '))), domain);
    p.phone = phone(rng, sa);
    if (sa) {
      p.address[0] = fmt::format("{} {} Street", rng.Int(1, 90), kLast[rng.Int(0, 15)]);
      p.address[1] = kSaTowns[rng.Int(0, 5)];
      p.address[2] = "Limpopo";
      p.address[3] = "South Africa";
    } else {
      p.address[0] = fmt::format("{} {}", rng.Int(1, 240), kStreets[rng.Int(0, 9)]);
      if (rng.Chance(0.4)) p.address[1] = fmt::format("Stand {}", rng.Int(100, 9999));
      p.address[2] = kPlaces[rng.Int(0, 39)];
      p.address[3] = "Zimbabwe";
    }
    p.rep = reps[size_t(rng.Int(0, int64_t(reps.size()) - 1))];
    p.location = b.locations[size_t(rng.Int(0, int64_t(b.locations.size()) - 1))];
    b.customers.push_back(p);
  }
}

}  // namespace

std::string Sha256Hex(const std::string& text) { return base::HexEncode(digest(EVP_sha256(), text)); }
std::string Md5HexUpper(const std::string& text) { return base::ToUpper(base::HexEncode(digest(EVP_md5(), text))); }

// Picks the ledger account for money in a given currency. The home currency goes to kBank;
// otherwise the two foreign currency accounts are compared by their own currency, since which of
// them holds what differs by company. A currency that neither holds falls back to kBank, so the
// caller can get an account in another currency than it asked for.
int BankFor(const Books& b, const std::string& currency) {
  if (currency == b.home) return acct::kBank;
  for (const auto& a : b.accounts) {
    if ((a.code == acct::kBankFx1 || a.code == acct::kBankFx2) && a.currency == currency) return a.code;
  }
  return acct::kBank;
}

namespace {

// What sets one sample company apart from the other.
struct Profile {
  // profile() fills this struct by position, so a member added, removed or moved here needs the
  // same change in both of its lists.
  const char *db, *name, *home;
  int yearStartMonth;
  const char* address[4];
  const char *phone, *email, *vatNo;
  std::vector<Currency> currencies;
  std::vector<Department> departments;
  std::vector<std::string> locations;
  // Pairs of class number and the company's own wording. NewCompany uses the number as an index
  // into the classes, so it must lie between 0 and 45.
  std::vector<std::pair<int, const char*>> customLabels;
  std::vector<AccountSpec> accounts;  // besides the common chart
  std::vector<User> users;
  bool histKeepsLastYear, ownQuoteTable;
  std::vector<std::string> reps;
  std::vector<std::string> currencyMix;  // the currencies customers are drawn from
};

// Only 1 selects the first company; any other number gives the second. NewCompany tests for 1 in
// the same way when it picks the password format, so the two choices stay in step.
Profile profile(int which) {
  using namespace acct;
  if (which == 1) {
    return {"paldbDEMO1", "Demo Trading (Pvt) Ltd", "USD", 1,
            {"14 Coventry Road", "Workington", "Harare", "Zimbabwe"},
            "+263 242 621 400", "accounts@demotrading.example", "220145873",
            {{"USD", "US Dollar", true}, {"ZIG", "Zimbabwe Gold", false}, {"ZAR", "South African Rand", false}},
            {{100, "Harare branch"}, {200, "Bulawayo branch"}, {1000, "Head office"}},
            {"HRE", "BYO"},
            {{2, "Bank accounts"}, {29, "Turnover"}, {37, "Office and administration"}},
            {{kBank, "Bank - USD Zambezi Commercial", kAsset, 2, "", false},
             {kBank2, "Bank - USD Highveld Bank", kAsset, 2, "", false},
             {kBankClosed, "Bank - USD Kopje Bank (closed)", kAsset, 2, "", true},
             {kBankFx1, "Bank - ZiG Zambezi Commercial", kAsset, 2, "ZIG", false},
             {kBankFx2, "Bank - ZAR Limpopo Bank South Africa", kAsset, 2, "ZAR", false},
             {kIcLoanAsset, "Loan to Demo Zimbabwe Gold (Pvt) Ltd", kAsset, 9, "USD", false},
             {kIcCurrentAsset, "Intercompany current account - Demo Zimbabwe Gold", kAsset, 0, "USD", false},
             {kMgmtFeeIn, "Management fees received - intercompany", kIncome, 31, "", false}},
            {{"ADMIN", std::nullopt, false, "Demo-Admin-1"},
             {"ANNA", std::nullopt, false, "anna.ledger"},
             {"TAFADZWA", std::nullopt, std::nullopt, "cashbook22"},
             {"BEN", std::nullopt, true, "ben.old"}},
            true, true,
            {"Rudo", "Farai", "Nyasha"},
            {"USD", "USD", "USD", "USD", "USD", "USD", "USD", "ZIG", "ZIG", "ZAR"}};
  }
  return {"paldbDEMO2", "Demo Zimbabwe Gold (Pvt) Ltd", "ZIG", 7,
          {"7 Herbert Chitepo Street", "", "Mutare", "Zimbabwe"},
          "+263 20 206 4410", "finance@demozig.example", "220398114",
          {{"ZIG", "Zimbabwe Gold", true}, {"USD", "US Dollar", false}, {"ZAR", "South African Rand", false}},
          {{100, "Harare branch"}, {300, "Mutare branch"}, {2000, "Projects"}},
          {"MUT", "HRE"},
          {{1, "Cash on hand"}, {40, "Payroll"}},
          {{kBank, "Bank - ZiG Zambezi Commercial", kAsset, 2, "", false},
           {kBank2, "Bank - ZiG Highveld Bank", kAsset, 2, "", false},
           {kBankClosed, "Bank - ZiG Kopje Bank (closed)", kAsset, 2, "", true},
           {kBankFx1, "Bank - USD Zambezi Commercial FCA", kAsset, 2, "USD", false},
           {kBankFx2, "Bank - ZAR Limpopo Bank South Africa", kAsset, 2, "ZAR", false},
           {kIcCurrentLiab, "Intercompany current account - Demo Trading", kLiability, 13, "USD", false},
           {kIcLoanLiab, "Loan from Demo Trading (Pvt) Ltd", kLiability, 20, "USD", false},
           {kMgmtFeeOut, "Management fees - intercompany", kExpense, 37, "", false}},
          {{"ADMIN", std::nullopt, false, "Demo-Admin-2"},
           {"TENDAI", std::nullopt, false, "tendai.books"},
           {"RUTENDO", std::nullopt, std::nullopt, "rutendo1"},
           {"MOSES", std::nullopt, true, "moses.old"}},
          false, false,
          {"Tatenda", "Chipo", "Simba"},
          {"ZIG", "ZIG", "ZIG", "ZIG", "ZIG", "ZIG", "USD", "USD", "USD", "ZAR"}};
}

}  // namespace

// Works on a Books that is already filled and replaces only its identity and a few traits, so
// items, parties and users stay as they were. n counts from 1. After the twelfth name the list
// starts again with the number added: n = 13 gives paldbEX13 and "Msasa Hardware (Pvt) Ltd 13".
void MakeExtra(Books& b, int n) {
  using namespace acct;
  static const char* kNames[] = {"Msasa Hardware", "Kariba Lubricants", "Chimanimani Timber", "Gweru Agri Supplies",
                                 "Hwange Motors", "Nyanga Office World", "Masvingo Builders", "Kwekwe Engineering",
                                 "Chinhoyi Foods", "Marondera Farm Inputs", "Beitbridge Freight", "Victoria Falls Tours"};
  b.db = fmt::format("paldbEX{:02}", n);
  b.name = fmt::format("{} (Pvt) Ltd{}", kNames[(n - 1) % std::size(kNames)],
                       n > int(std::size(kNames)) ? fmt::format(" {}", n) : "");
  b.email = fmt::format("accounts@ex{:02}.example", n);
  b.vatNo = fmt::format("2209{:05}", n);
  b.intercompany = false;
  // The codes from both profiles are listed, so this works whichever company the books came from;
  // a code that is not there is simply not matched. Erasing keeps the remaining accounts in order,
  // which FindAccount needs.
  std::erase_if(b.accounts, [](const Account& a) {
    for (int code : {kIcLoanAsset, kIcCurrentAsset, kMgmtFeeIn, kIcCurrentLiab, kIcLoanLiab, kMgmtFeeOut})
      if (a.code == code) return true;
    return false;
  });
  // Single companies carry the special cases: n = 1 is the one without accountsDept, and n = 2 is
  // the one with hugeAmounts and ownAmountsByDivision.
  b.accountsDept = n != 1;
  b.hugeAmounts = b.ownAmountsByDivision = n == 2;
}

Books NewCompany(int which, const Scale& scale, Rng& rng) {
  Profile p = profile(which);
  Books b;
  b.db = p.db;
  b.name = p.name;
  b.home = p.home;
  b.yearStartMonth = p.yearStartMonth;
  for (int i = 0; i < 4; i++) b.address[i] = p.address[i];
  b.phone = p.phone;
  b.email = p.email;
  b.vatNo = p.vatNo;
  b.currencies = p.currencies;
  b.departments = p.departments;
  b.locations = p.locations;
  // Classes are added in number order so that a class's position equals its number. The next line
  // depends on this when it sets a custom label by index; the standard label is kept beside it.
  for (int i = 0; i < 46; i++) b.classes.push_back({i, kClassLabels[i], ""});
  for (const auto& [cls, label] : p.customLabels) b.classes[size_t(cls)].customLabel = label;
  commonAccounts(b);
  addAccounts(b, p.accounts);
  b.users = p.users;
  if (which == 1) {
    for (auto& u : b.users) u.password = Sha256Hex(u.plain);
  } else {
    // This company keeps MD5 digests of the user name followed by the password; one user's
    // password was never converted and is still plain text.
    for (auto& u : b.users) u.password = Md5HexUpper(u.name + u.plain);
    // This has to follow the loop, which would otherwise overwrite it, and it picks the user by
    // position in the profile's list.
    b.users[2].password = b.users[2].plain;
  }
  b.histKeepsLastYear = p.histKeepsLastYear;
  b.ownQuoteTable = p.ownQuoteTable;
  const std::vector<std::string>& reps = p.reps;
  const std::vector<std::string>& mix = p.currencyMix;
  // The shared and the company's own accounts were appended as two separate lists. FindAccount
  // does a binary search, so sorting has to wait until both are in.
  std::sort(b.accounts.begin(), b.accounts.end(), [](const Account& x, const Account& y) { return x.code < y.code; });
  makeItems(b, scale, rng);
  makeSuppliers(b, scale, rng);
  // Every stock item is bought from one of the stock suppliers; services are not bought.
  for (size_t i = 0; i < b.items.size(); i++) {
    // Items go round the stock suppliers in turn: with 3 of them, item 7 gets supplier 1. The
    // remainder stays below stockSuppliers, so no item points at a service supplier.
    // stockSuppliers must be above zero here.
    if (!b.items[i].service) b.items[i].supplier = int(i % size_t(scale.stockSuppliers));
  }
  makeCustomers(b, scale, rng, reps, mix);
  return b;
}

// Binary search by code, giving null when the code is absent, as an intercompany code is after
// MakeExtra. The pointer leads into the accounts vector, so adding or removing accounts can make
// it invalid.
const Account* Books::FindAccount(int code) const {
  auto it = std::lower_bound(accounts.begin(), accounts.end(), code,
                             [](const Account& a, int c) { return a.code < c; });
  return it != accounts.end() && it->code == code ? &*it : nullptr;
}

// Inactive accounts are included, so the bank class also yields the closed bank. Codes come in the
// order of the accounts, and the result is empty for a class without any.
std::vector<int> Books::AccountsOfClass(int cls) const {
  std::vector<int> out;
  for (const auto& a : accounts) if (a.cls == cls) out.push_back(a.code);
  return out;
}

// Computes a * b / c rounded to the nearest whole number, with halves going away from zero: 5 * 1
// / 2 gives 3 and -5 * 1 / 2 gives -3. The product is held in 128 bits, so it cannot overflow
// before the division. c must not be zero, and the quotient has to fit in 64 bits.
int64_t MulDivRound(int64_t a, int64_t b, int64_t c) {
  __int128 n = __int128(a) * b;
  __int128 q = n / c, r = n % c;
  // Division cuts towards zero, so a remainder of at least half of c moves the result one step
  // outwards. The direction comes from the signs of n and c because q itself may be 0: for -1 * 1
  // / 2 it is, and the result must still be -1.
  if (r != 0 && (r < 0 ? -r : r) * 2 >= (c < 0 ? -c : c)) q += ((n < 0) != (c < 0)) ? -1 : 1;
  return int64_t(q);
}

}  // namespace lumeo::sampledata
