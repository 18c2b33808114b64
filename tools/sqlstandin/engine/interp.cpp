// The procedural part of T-SQL, interpreted over the syntax tree, and the statements that change
// the catalog.
#include <algorithm>
#include <functional>
#include <chrono>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "lexer.h"
#include "parser.h"
#include "session_impl.h"

namespace sqlstandin::engine {

namespace {

// The frame of a batch, procedure or dynamic SQL; # tables made in it are dropped when it ends.
struct FrameGuard {
  // The destructor runs the callback when the scope ends, also while an exception unwinds through
  // it; an empty callback is skipped. Destructors are noexcept by default, so an exception that
  // left the callback would end the process.
  std::function<void()> done;
  ~FrameGuard() {
    if (done) done();
  }
};

// Sink that keeps the rows of result sets (INSERT ... EXEC) and passes everything else on.
class CaptureSink : public Sink {
 public:
  // The wrapped sink is held by reference and must outlive this object. Captured rows stay in
  // memory until the caller has read cols and rows.
  explicit CaptureSink(Sink& next) : next_(next) {}
  // The first result set fixes the shape in cols, and later ones must have the same number of
  // columns or fail with 213. Their types may differ: current remembers the types of the result
  // set now running, which Row needs to read the incoming values.
  void BeginResult(const std::vector<Column>& columns) override {
    if (cols.empty()) cols = columns;
    else if (columns.size() != cols.size())
      throw SqlError(213, "Column name or number of supplied values does not match table definition.");
    current = columns;
  }
  // A value is decoded with the type of the running result set and then brought to the type the
  // first result set had in that place. If the first SELECT gave an int column and the second a
  // varchar there, the second one's values go through Convert to int, so all of rows has the types
  // in cols.
  void Row(const std::vector<Value>& values) override {
    std::vector<Val> r;
    for (size_t i = 0; i < values.size(); i++) r.push_back(FromWire(values[i], current[i].type));
    // convert to the first result's types when they differ
    for (size_t i = 0; i < r.size(); i++)
      if (!(current[i].type == cols[i].type)) r[i] = Convert(r[i], current[i].type, cols[i].type);
    rows.push_back(std::move(r));
  }
  // The end of a captured result is not passed on, since the client never saw it begin. The return
  // status and output values of the inner call stop here too.
  void EndResult(int64_t) override {}
  void StatementDone(int64_t n) override { next_.StatementDone(n); }
  void Info(const Message& m) override { next_.Info(m); }
  void Error(const Message& m) override { next_.Error(m); }
  void DatabaseChanged(const std::string& a, const std::string& b) override { next_.DatabaseChanged(a, b); }
  void TransactionBegan(uint64_t d) override { next_.TransactionBegan(d); }
  void TransactionEnded(bool c) override { next_.TransactionEnded(c); }
  void ReturnStatus(int32_t) override {}
  void ReturnValue(const Param&) override {}
  std::vector<Column> cols, current;
  std::vector<std::vector<Val>> rows;

 private:
  Sink& next_;
};


}  // namespace

// ================================================================ entry points

void SessionImpl::reportError(const SqlError& e, Sink& out) {
  // Works on a copy, so the caught exception keeps its own fields. A line of 0 or 1 counts as not
  // filled in and is replaced by the line run() noted last. The procedure name comes from the
  // innermost frame, so frames_ must hold at least one frame here.
  Message m = e.msg;
  if (m.line <= 1) m.line = currentLine_;
  if (m.procedure.empty() && !frames_.back()->procName.empty()) m.procedure = frames_.back()->procName;
  out.Error(m);
}

// Clears a cancel meant for an earlier batch and applies the session's language again before any
// text is parsed. ExecRpc starts with the same two steps.
void SessionImpl::ExecBatch(std::string_view sql, Sink& out) {
  cancelled_ = false;
  SetSessionLanguage(language_);
  runBatchText(sql, out);
}

void SessionImpl::runBatchText(std::string_view sql, Sink& out) {
  // The whole text is parsed before its first statement runs, so a syntax error anywhere in the
  // batch means that nothing of it is executed.
  Batch b;
  try {
    b = Parse(sql);
    // Starts at index 1 because a CREATE or ALTER PROCEDURE is accepted at index 0 alone.
    for (size_t i = 1; i < b.stmts.size(); i++)
      if (b.stmts[i]->kind == SK::CreateProc)
        throw SqlError(111, "'CREATE/ALTER PROCEDURE' must be the first statement in a query batch.", 15, 1, true);
  } catch (const SqlError& e) {
    reportError(e, out);
    lastError_ = e.msg.number;
    return;
  }
  try {
    // An ordinary statement error does not get this far: runList reports it and either goes on or
    // throws BatchAbort. That is why the BatchAbort handler below is silent, since the client has
    // already been told.
    runList(b.stmts, out);
  } catch (const SqlError& e) {
    reportError(e, out);
  } catch (const std::exception& e) {
    reportError(SqlError(40000, fmt::format("The stand-in SQL Server failed on this batch ({}).", e.what())), out);
  } catch (const BatchAbort&) {
  } catch (const Cancelled&) {
    // A cancelled batch loses its transaction only under XACT_ABORT; otherwise the transaction
    // stays open for the client to end. The count is set to zero before afterRollback rebuilds the
    // session's temporary state, as at the other places that roll back.
    if (xactAbort_ && tranCount_ > 0) {
      txRollback();
      tranCount_ = 0;
      out.TransactionEnded(false);
      afterRollback();
    }
  }
  // leave the batch frame as it was: variables die with the batch
  if (frames_.size() == 1) {
    // The outermost frame is reused by the next batch, so it is emptied rather than popped. Its
    // list of # tables is left alone, which lets those tables live on into later batches, while
    // table variables are dropped here.
    auto& f = *frames_.back();
    // Variables go before tableVars because a table variable's entry holds a plain pointer to a
    // definition that tableVars owns.
    f.vars.clear();
    // These entries point at statements of the batch tree, which is destroyed when this function
    // returns.
    f.declaredBy.clear();
    f.cursors.clear();
    for (auto& t : f.tableVars) sqlite3_exec(db_, ("DROP TABLE IF EXISTS " + t->sqlRef).c_str(), nullptr, nullptr, nullptr);
    f.tableVars.clear();
  }
}

void SessionImpl::ExecRpc(std::string_view procNameIn, std::vector<Param>& params, Sink& out) {
  cancelled_ = false;
  SetSessionLanguage(language_);
  std::string procName(procNameIn);
  std::string pn = UpperAscii(procName);
  // The system procedures take their own parameters by place: clients name them as they like
  // (@stmt, @statement, ...). A call may name the database and the sys schema.
  std::string rpcDb = currentDb_;
  {
    // The name is split with the lexer, so quoted parts work, and a part left out is kept as an
    // empty string. For master..sp_executesql the second dot arrives while a name is still
    // expected, which gives the three parts "master", "" and "sp_executesql"; the empty schema
    // then counts as sys.
    std::vector<std::string> parts;
    try {
      bool expect = true;
      for (auto& t : Lex(procName)) {
        if (t.kind == Tok::End) break;
        if (t.kind == Tok::Op && t.text == ".") {
          if (expect) parts.push_back("");
          expect = true;
        } else {
          parts.push_back(t.text);
          expect = false;
        }
      }
    } catch (const SqlError&) {
      // A name that cannot be lexed is treated as no system procedure. It is lexed again further
      // down, inside the block that reports errors to the client.
      parts.clear();
    }
    std::string last = parts.empty() ? "" : UpperAscii(parts.back());
    bool sysSchema = parts.size() < 2 || parts[parts.size() - 2].empty() || SameName(parts[parts.size() - 2], "sys");
    // The number of leading parameters taken by place: statement and declarations for
    // sp_executesql; handle, declarations and statement for sp_prepare and sp_prepexec; the handle
    // alone for sp_execute and sp_unprepare. Zero leaves the call to the lookup by name.
    size_t fixed = last == "SP_EXECUTESQL" ? 2 : last == "SP_PREPARE" || last == "SP_PREPEXEC" ? 3
                 : last == "SP_EXECUTE" || last == "SP_UNPREPARE" ? 1 : 0;
    if (fixed > 0 && sysSchema && parts.size() <= 3) {
      pn = last;
      if (parts.size() == 3 && !parts[0].empty()) rpcDb = parts[0];
      // Clearing the names makes runExecuteSql find the statement and declarations by position. A
      // client's own name such as @statement would match neither of the names it searches for.
      for (size_t k = 0; k < fixed && k < params.size(); k++) params[k].name.clear();
    }
  }
  auto toArgs = [&](size_t from) {
    std::vector<CallArg> args;
    for (size_t i = from; i < params.size(); i++) {
      CallArg a;
      a.name = params[i].name;
      a.type = params[i].type;
      a.value = FromWire(params[i].value, params[i].type);
      a.output = params[i].output;
      args.push_back(a);
    }
    return args;
  };
  auto sendOutputs = [&](size_t from, const std::vector<CallArg>& args, const std::vector<Val>& outs,
                         const std::vector<SqlType>& types) {
    // Element i of args must belong to params[from + i], so the caller has to pass the offset at
    // which its args begin. The reply starts as a copy of the client's parameter, which keeps its
    // name and type, and the value is converted to that type before it is encoded.
    for (size_t i = 0; i < args.size() && i < outs.size(); i++) {
      if (!args[i].output) continue;
      Param p = params[from + i];
      SqlType t = p.type;
      Val v = outs[i];
      if (!(types[i] == t)) {
        try {
          v = Convert(v, types[i], t);
        } catch (const SqlError&) {
        }
      }
      p.value = ToWire(v, t);
      out.ReturnValue(p);
    }
  };
  try {
    if (pn == "SP_EXECUTESQL") {
      auto args = toArgs(0);
      std::vector<Val> outs;
      std::vector<SqlType> types;
      auto info = engine_->FindDatabase(rpcDb);
      if (!info) Fail(911, fmt::format("Database '{}' does not exist. Make sure that the name is entered correctly.", rpcDb), true);
      int rc = runExecuteSql(args, out, &outs, &types, info->name);
      // outputs are reported for the parameters after @stmt and @params
      std::vector<CallArg> rest(args.begin() + std::min<size_t>(2, args.size()), args.end());
      // The results have one element per argument, the statement and the declarations included.
      // The min keeps the iterators in range when a call passes the statement alone: with one
      // argument, rest, o and ty all come out empty.
      std::vector<Val> o(outs.begin() + std::min<size_t>(2, outs.size()), outs.end());
      std::vector<SqlType> ty(types.begin() + std::min<size_t>(2, types.size()), types.end());
      sendOutputs(std::min<size_t>(2, args.size()), rest, o, ty);
      out.ReturnStatus(rc);
      return;
    }
    if (pn == "SP_PREPARE" || pn == "SP_PREPEXEC") {
      // @handle OUTPUT, @params, @stmt[, @options] / values
      if (params.size() < 3) throw SqlError(201, fmt::format("Procedure or function '{}' expects parameter '@stmt', which was not supplied.", procName));
      std::string decl = FromWire(params[1].value, params[1].type).s;
      std::string stmt = FromWire(params[2].value, params[2].type).s;
      // What is kept under the handle is the pair of texts, declarations first and statement
      // second, not a compiled plan. sp_execute parses and compiles them anew on each call, so a
      // changed table needs no special care here.
      int h = nextHandle_++;
      prepared_[h] = {decl, stmt};
      Param hp = params[0];
      hp.value.null = false;
      hp.value.i = h;
      if (pn == "SP_PREPEXEC") {
        // sp_prepexec receives the declarations before the statement, while runExecuteSql expects
        // the statement first. The two are therefore put in the other order, followed by the
        // values from the fourth parameter on.
        std::vector<CallArg> args;
        CallArg s;
        s.value = Val::T(stmt);
        s.type = NVarCharT(-1);
        args.push_back(s);
        CallArg d;
        d.value = Val::T(decl);
        d.type = NVarCharT(-1);
        args.push_back(d);
        auto rest = toArgs(3);
        args.insert(args.end(), rest.begin(), rest.end());
        std::vector<Val> outs;
        std::vector<SqlType> types;
        // The handle goes out before the statement runs, ahead of its result sets. If the
        // statement then fails, the client still holds a handle that is present in prepared_.
        out.ReturnValue(hp);
        int rc = runExecuteSql(args, out, &outs, &types, currentDb_);
        // Adding 2 stays in range because runExecuteSql sizes outs and types to args.size() before
        // it returns normally, and args starts with the statement and the declarations. When the
        // statement ends by an exception this line is not reached.
        std::vector<Val> o(outs.begin() + 2, outs.end());
        std::vector<SqlType> ty(types.begin() + 2, types.end());
        sendOutputs(3, rest, o, ty);
        out.ReturnStatus(rc);
        return;
      }
      out.ReturnValue(hp);
      describePrepared(decl, stmt, out);
      out.ReturnStatus(0);
      return;
    }
    if (pn == "SP_EXECUTE") {
      if (params.empty()) throw SqlError(201, "Procedure or function 'sp_execute' expects parameter '@handle', which was not supplied.");
      int h = static_cast<int>(params[0].value.i);
      auto it = prepared_.find(h);
      // Handles belong to this session's map, so one that was never given out, or was released by
      // sp_unprepare, ends in error 8179.
      if (it == prepared_.end()) throw SqlError(8179, fmt::format("Could not find prepared statement with handle {}.", h));
      std::vector<CallArg> args;
      CallArg s;
      s.value = Val::T(it->second.second);
      s.type = NVarCharT(-1);
      args.push_back(s);
      CallArg d;
      d.value = Val::T(it->second.first);
      d.type = NVarCharT(-1);
      args.push_back(d);
      auto rest = toArgs(1);
      args.insert(args.end(), rest.begin(), rest.end());
      std::vector<Val> outs;
      std::vector<SqlType> types;
      int rc = runExecuteSql(args, out, &outs, &types, currentDb_);
      std::vector<Val> o(outs.begin() + 2, outs.end());
      std::vector<SqlType> ty(types.begin() + 2, types.end());
      sendOutputs(1, rest, o, ty);
      out.ReturnStatus(rc);
      return;
    }
    if (pn == "SP_UNPREPARE") {
      // Erasing an unknown handle does nothing, so releasing the same handle twice still answers
      // with status 0.
      if (!params.empty()) prepared_.erase(static_cast<int>(params[0].value.i));
      out.ReturnStatus(0);
      return;
    }
    // a procedure by name
    Name n;
    for (auto& t : Lex(procName)) {
      if (t.kind == Tok::Ident || t.kind == Tok::QIdent) n.parts.push_back(t.text);
      else if (t.kind == Tok::Op && t.text == "." && !n.parts.empty() && n.parts.size() < 3) {
      }
    }
    if (n.parts.empty()) throw SqlError(2812, fmt::format("Could not find stored procedure '{}'.", procName));
    auto args = toArgs(0);
    std::vector<Val> outs;
    std::vector<SqlType> types;
    int rc = callProcedure(procName, n, args, out, &outs, &types);
    sendOutputs(0, args, outs, types);
    out.ReturnStatus(rc);
  } catch (const SqlError& e) {
    // Output values and the return status are sent as the last steps of the block above, so a call
    // that fails sends neither of them.
    reportError(e, out);
  } catch (const BatchAbort&) {
  } catch (const Cancelled&) {
  } catch (const std::exception& e) {
    reportError(SqlError(40000, fmt::format("The stand-in SQL Server failed on this call ({}).", e.what())), out);
  }
}

// The driver asks for a prepared statement's columns before it runs it: compile the first query
// with the parameters declared (and NULL) and answer its columns without rows.
void SessionImpl::describePrepared(const std::string& decl, const std::string& stmt, Sink& out) {
  // Looks at the first statement alone. If that is not a SELECT that returns rows, nothing is
  // sent, and the client learns of no columns. callProcedure also uses this, with a capturing
  // sink, to answer sp_describe_first_result_set.
  std::vector<ProcParam> decls = decl.empty() ? std::vector<ProcParam>{} : ParseParamList(decl);
  Batch b = Parse(stmt);
  if (b.stmts.empty() || b.stmts[0]->kind != SK::Select || !b.stmts[0]->query) return;
  if (b.stmts[0]->query->spec && b.stmts[0]->query->spec->hasInto) return;
  auto f = std::make_unique<Frame>();
  for (auto& d : decls) {
    VarInfo v;
    v.type = d.type;
    f->vars[CiKey(d.name)] = v;
  }
  frames_.push_back(std::move(f));
  // Compiling needs the parameters to be findable as variables, so a frame is pushed for the time
  // being. The guard pops it again even if CompileQuery throws; without it later statements would
  // run in this frame.
  FrameGuard g{[&] { frames_.pop_back(); }};
  Plan p = CompileQuery(*this, *b.stmts[0]->query, false);
  out.BeginResult(p.columns);
  out.EndResult(0);
}

// ================================================================ statement lists

SessionImpl::Flow SessionImpl::runList(const std::vector<StmtP>& list, Sink& out) {
  for (auto& s : list) {
    checkCancel();
    Flow f;
    try {
      try {
        // C++ exceptions are turned into SqlError here, inside the outer try, so that they follow
        // the same path as T-SQL errors: an enclosing TRY can catch them, and they get a line
        // number and a procedure name.
        f = run(*s, out);
      } catch (const std::bad_alloc&) {
        throw SqlError(701, "There is insufficient system memory to run this query.", 17, 1, true);
      } catch (const std::logic_error& e) {
        // a fault of the stand-in itself: reported, never taken for a result
        throw SqlError(40000, fmt::format("The stand-in SQL Server failed on this statement ({}).", e.what()), 16, 1, true);
      } catch (const std::runtime_error& e) {
        throw SqlError(40000, fmt::format("The stand-in SQL Server failed on this statement ({}).", e.what()), 16, 1, true);
      }
    } catch (SqlError& e) {
      // The innermost list fills in the line and the procedure, and the lists further out then
      // find them set. This has to happen before the error leaves the procedure, because inFrame
      // pops the frame that knows the name.
      if (e.msg.line <= 1) e.msg.line = s->line;
      if (e.msg.procedure.empty()) e.msg.procedure = frames_.back()->procName;
      lastError_ = e.msg.number;
      // Inside a TRY nothing is reported; the error travels up to the TryCatch case in run(). The
      // depth is counted across frames, so an error in a procedure called from a TRY block also
      // ends that procedure.
      if (tryDepth_ > 0) throw;
      reportError(e, out);
      // Under XACT_ABORT an error outside any TRY rolls the transaction back and ends the batch,
      // even if the error by itself would let the batch go on.
      if (xactAbort_ && tranCount_ > 0) {
        txRollback();
        tranCount_ = 0;
        doomed_ = false;
        out.TransactionEnded(false);
        afterRollback();
        throw BatchAbort{};
      }
      // An error that does not abort the batch has been reported by now, and the loop goes on with
      // the next statement. With XACT_ABORT on the batch ends even when no transaction is open.
      if (e.abortsBatch || xactAbort_) throw BatchAbort{};
      continue;
    }
    // Break, Continue and Return are handed to the caller unchanged: a WHILE consumes the first
    // two, and a Return ends each list up to the frame's own.
    if (f != Flow::Normal) return f;
  }
  return Flow::Normal;
}

SessionImpl::Flow SessionImpl::run(const Stmt& s, Sink& out) {
  // The line is noted here for each statement, nested ones included, because the branches of IF
  // and WHILE call run() directly. reportError falls back on it for errors that carry no line.
  currentLine_ = s.line;
  stmtTime_.clear();
  stmtSeq_++;
  // Dropping a database retires its cache entry instead of freeing it at once. Retired entries go
  // only at the outermost level, with no procedure or dynamic SQL on the stack that could still be
  // using them.
  if (nestLevel_ == 0 && frames_.size() == 1) retired_.clear();
  // The counter is shared by the engine's sessions and is raised by catalog changes. Comparing it
  // before each statement makes this session drop its cached definitions when another one has
  // created or altered something.
  uint64_t gen = engine_->ddlGeneration.load();
  if (gen != catalogGen_) {
    invalidate();
    catalogGen_ = gen;
  }
  switch (s.kind) {
    case SK::Empty: return Flow::Normal;
    case SK::Select:
      if (s.query && s.query->spec && s.query->spec->hasInto) doSelectInto(s, out);
      else doSelect(s, out);
      // Queries and data changes reset the last error when they succeed. The other statements
      // leave it, so an IF placed directly after a failed INSERT can still test the number.
      lastError_ = 0;
      return Flow::Normal;
    case SK::Insert:
      if (s.execSource) doInsertExec(s, out);
      else doDml(s, out);
      lastError_ = 0;
      return Flow::Normal;
    case SK::Update:
    case SK::Delete:
    case SK::Merge:
      doDml(s, out);
      lastError_ = 0;
      return Flow::Normal;
    case SK::Truncate: doTruncate(s); return Flow::Normal;
    case SK::CreateTable: doCreateTable(s, out); return Flow::Normal;
    case SK::AlterTable: doAlterTable(s, out); return Flow::Normal;
    case SK::DropTable: doDropTable(s); return Flow::Normal;
    case SK::CreateIndex: doCreateIndex(s); return Flow::Normal;
    case SK::DropIndex: doDropIndex(s); return Flow::Normal;
    case SK::CreateProc: doCreateProc(s); return Flow::Normal;
    case SK::DropProc: doDropProc(s); return Flow::Normal;
    case SK::CreateSchema: doCreateSchema(s); return Flow::Normal;
    case SK::CreateDatabase: {
      if (tranCount_ > 0) Fail(226, "CREATE DATABASE statement not allowed within multi-statement transaction.");
      if (!login_.sysadmin) {
        // The permissions are read afresh from the engine, so a grant made after this session
        // logged in counts. The copy taken at login serves if the login is no longer found.
        bool ok = false;
        for (auto& p : engine_->FindLogin(login_.name).value_or(login_).serverPermissions)
          if (UpperAscii(p) == "CREATE ANY DATABASE" || UpperAscii(p) == "CREATE DATABASE") ok = true;
        if (!ok) Fail(262, "CREATE DATABASE permission denied in database 'master'.");
      }
      if (!s.option.empty()) {
        std::string c = UpperAscii(s.option);
        // Binary collations are refused as unsupported before the name is checked. After that the
        // name needs a Latin1 prefix and either _CI_ or _CS_: Latin1_General_CI_AS passes, while
        // German_PhoneBook_CI_AS fails with 448 because of its prefix.
        if (c.find("_BIN") != std::string::npos) Unsupported("binary collations");
        bool latin = c.rfind("LATIN1_GENERAL_", 0) == 0 || c.rfind("SQL_LATIN1_GENERAL_", 0) == 0;
        if (!latin || (c.find("_CI_") == std::string::npos && c.find("_CS_") == std::string::npos))
          Fail(448, fmt::format("Invalid collation '{}'.", s.option));
      }
      Message m;
      if (!engine_->CreateDatabase(s.target.last(), s.option, &m)) throw SqlError(m.number, m.text);
      return Flow::Normal;
    }
    case SK::DropDatabase: {
      if (tranCount_ > 0) Fail(226, "DROP DATABASE statement not allowed within multi-statement transaction.");
      if (!login_.sysadmin) Fail(262, "DROP DATABASE permission denied in database 'master'.");
      if (s.ifExists && !engine_->FindDatabase(s.target.last())) return Flow::Normal;
      if (SameName(s.target.last(), currentDb_))
        Fail(3702, fmt::format("Cannot drop database \"{}\" because it is currently in use.", s.target.last()));
      // If this session has the database attached, it lets go of it first: cached statements may
      // refer to it, so they are finalized before the DETACH. The lane to it is closed as well
      // before the engine is asked to drop the database.
      auto it = dbs_.find(CiKey(s.target.last()));
      if (it != dbs_.end()) {
        for (auto& [k, st] : stmtCache_) sqlite3_finalize(st);
        stmtCache_.clear();
        stmtLru_.clear();
        sqlite3_exec(db_, ("DETACH DATABASE " + it->second.alias).c_str(), nullptr, nullptr, nullptr);
        retire(it->second);
        dbs_.erase(it);
      }
      if (auto info = engine_->FindDatabase(s.target.last())) {
        if (auto l = lanes_.find(info->id); l != lanes_.end()) dropLane(l);
      }
      Message m;
      if (!engine_->DropDatabase(s.target.last(), &m)) throw SqlError(m.number, m.text);
      return Flow::Normal;
    }
    case SK::Use:
      // Frames of dynamic SQL have no procedure name, so USE is allowed there; inFrame switches
      // back when that SQL ends.
      if (!frames_.back()->procName.empty())
        Fail(154, "a USE database statement is not allowed in a procedure, function or trigger.", true);
      doUse(s.target.last(), out);
      return Flow::Normal;
    case SK::Declare: doDeclare(s); return Flow::Normal;
    case SK::SetVar: doSetVar(s.sets[0]); return Flow::Normal;
    case SK::SetOption: doSetOption(s); return Flow::Normal;
    case SK::If: {
      // The flow of the chosen branch is returned as it is, so a BREAK or RETURN under an IF
      // reaches the enclosing loop or procedure.
      bool c = evalCond(s.cond);
      if (c) return run(*s.thenS, out);
      if (s.elseS) return run(*s.elseS, out);
      return Flow::Normal;
    }
    case SK::While: {
      // Normal and Continue both lead back to the condition, Break ends the loop here, and Return
      // is passed on.
      while (evalCond(s.cond)) {
        // A body that is one statement without BEGIN and END does not go through runList, so the
        // loop has to look for a cancel itself.
        checkCancel();
        Flow f = run(*s.thenS, out);
        if (f == Flow::Break) break;
        if (f == Flow::Return) return f;
      }
      return Flow::Normal;
    }
    case SK::Block: return runList(s.body, out);
    case SK::Break: return Flow::Break;
    case SK::Continue: return Flow::Continue;
    case SK::Return: {
      if (!s.args.empty()) {
        if (nestLevel_ == 0) Fail(178, "A RETURN statement with a return value cannot be used in this context.");
        SqlType it = IntT();
        Val v = evalScalar(s.args[0], &it);
        // A NULL return value becomes status 0. The status is kept in the frame, where
        // callProcedure reads it after the body has ended.
        frames_.back()->returnStatus = v.null() ? 0 : static_cast<int>(v.i);
      }
      return Flow::Return;
    }
    case SK::TryCatch: {
      size_t depth = frames_.size();
      // A raised depth tells runList to throw errors instead of reporting them. It is lowered once
      // on each way out, and before the CATCH block runs, so an error inside that block belongs to
      // the next TRY further out or is reported.
      tryDepth_++;
      Flow f = Flow::Normal;
      try {
        f = runList(s.body, out);
        tryDepth_--;
      } catch (SqlError& e) {
        tryDepth_--;
        while (frames_.size() > depth) frames_.pop_back();
        // Under XACT_ABORT the caught error leaves the transaction doomed: it stays open and
        // counted, but COMMIT fails with 3930 until a ROLLBACK clears the flag.
        if (xactAbort_ && tranCount_ > 0) doomed_ = true;
        // The stack lets nested CATCH blocks each see their own error; a THROW without arguments
        // takes the top one. The entry is popped on both the normal and the exceptional way out,
        // otherwise an outer block would see the error of an inner one.
        catchStack_.push_back(e);
        try {
          f = runList(s.catchBody, out);
        } catch (...) {
          catchStack_.pop_back();
          throw;
        }
        catchStack_.pop_back();
      } catch (...) {
        // Reached when a BatchAbort or a cancel passes through. CATCH does not handle these, but
        // the depth must still go down, or later errors in the session would be thrown as if a TRY
        // were open.
        tryDepth_--;
        throw;
      }
      return f;
    }
    case SK::Throw: {
      if (s.args.empty()) {
        if (catchStack_.empty()) Fail(10704, "To rethrow an error, a THROW statement must be used inside a CATCH block. Insert the THROW statement inside a CATCH block, or add error parameters to the THROW statement.", true);
        // A copy is taken because the stack entry is popped while the exception unwinds.
        // Rethrowing marks the error as ending the batch, even if it did not do so when first
        // raised.
        SqlError e = catchStack_.back();
        e.abortsBatch = true;
        throw e;
      }
      SqlType it = IntT(), tt = NVarCharT(2048);
      // Number, message and state are evaluated as int, nvarchar(2048) and int. The severity is
      // fixed at 16, a NULL state becomes 1, and a number that is NULL or below 50000 is refused
      // with 35100.
      Val num = evalScalar(s.args[0], &it), msg = evalScalar(s.args[1], &tt), st = evalScalar(s.args[2], &it);
      if (num.null() || num.i < 50000) Fail(35100, "Error number " + std::to_string(num.i) + " in the THROW statement is outside the valid range. Specify an error number in the valid range of 50000 to 2147483647.");
      throw SqlError(static_cast<int>(num.i), msg.s, 16, st.null() ? 1 : static_cast<int>(st.i), true);
    }
    case SK::Raiserror: doRaise(s, out); return Flow::Normal;
    case SK::Print: {
      SqlType t = NVarCharT(4000);
      Val v = evalScalar(s.args[0], &t);
      Message m;
      m.number = 0;
      m.severity = 0;
      m.text = v.null() ? "" : v.s;
      m.line = s.line;
      out.Info(m);
      return Flow::Normal;
    }
    case SK::Exec: {
      // The status is not needed here because doExec itself stores it in the variable of EXEC @rc
      // = proc.
      int st = 0;
      doExec(s, out, &st);
      return Flow::Normal;
    }
    case SK::ExecString: doExecString(s, out); return Flow::Normal;
    case SK::BeginTran:
    case SK::Commit:
    case SK::Rollback:
    case SK::SaveTran: doTran(s, out); return Flow::Normal;
    case SK::DeclareCursor:
    case SK::OpenCursor:
    case SK::Fetch:
    case SK::CloseCursor:
    case SK::Deallocate: doCursor(s); return Flow::Normal;
    case SK::CreateLogin:
    case SK::AlterLogin:
    case SK::DropLogin:
    case SK::CreateUser:
    case SK::DropUser:
    case SK::AlterRole:
    case SK::Grant: doSecurity(s, out); return Flow::Normal;
    case SK::Waitfor: {
      SqlType t = VarCharT(30);
      Val v = evalScalar(s.args[0], &t);
      auto p = ParseDateTimeText(v.s);
      if (!p) Fail(148, "Incorrect time syntax in time string used with WAITFOR.");
      // The parsed time is used as a length of time, measured on the steady clock so that a change
      // of the system time does not matter. Sleeping in slices of 10 ms lets a cancel end a long
      // wait early.
      auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(p->nanos);
      while (std::chrono::steady_clock::now() < until) {
        checkCancel();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      return Flow::Normal;
    }
  }
  Unsupported("this statement");
}

// ================================================================ queries and data

void SessionImpl::doSelect(const Stmt& s, Sink& out) {
  Plan p = CompileQuery(*this, *s.query, true);
  if (!p.assignVars.empty()) {
    std::vector<std::vector<Val>> rows;
    // A SELECT that assigns variables sends no result set: its rows are collected and then applied
    // to the variables one after the other.
    p.returnsRows = false;
    runPlan(p, nullptr, &rows);
    auto& f = *frames_.back();
    // All target names are checked before the first assignment, so an undeclared variable leaves
    // the others unchanged.
    for (size_t k = 0; k < p.assignVars.size(); k++) {
      auto it = f.vars.find(CiKey(p.assignVars[k]));
      if (it == f.vars.end()) Fail(137, fmt::format("Must declare the scalar variable \"{}\".", p.assignVars[k]));
    }
    // SELECT @s = @s + col over several rows builds up row by row on SQL Server; the query here
    // sees @s as it was before, so such a SELECT is refused rather than answered wrongly
    if (rows.size() > 1 && s.query->spec) {
      // Walks the expression tree through its arguments and tells whether any assigned variable is
      // read in it. With one row or none the question does not arise, so the check applies from
      // two rows on.
      std::function<bool(const ExprP&)> refers = [&](const ExprP& e) {
        if (!e) return false;
        if (e->kind == EK::Var)
          for (auto& v : p.assignVars)
            if (SameName(v, e->text)) return true;
        for (auto& a : e->args)
          if (refers(a)) return true;
        return false;
      };
      for (auto& it : s.query->spec->items)
        if (!it.assignVar.empty() && it.assignOp == "=" && refers(it.expr))
          Unsupported("SELECT @variable = an expression of that variable over several rows (use += or STRING_AGG)");
    }
    // With plain = the last row wins, and with no rows the variables keep their values. A compound
    // operator builds up: @n = 10 with += over the rows 1, 2 and 3 goes through 11 and 13 to 16.
    for (auto& r : rows) {
      for (size_t k = 0; k < p.assignVars.size(); k++) {
        VarInfo& v = f.vars[CiKey(p.assignVars[k])];
        Val val = Convert(r[k], p.columns[k].type, v.type);
        if (p.assignOps[k] != "=") {
          // compound assignment applies per row, in row order
          SetClause sc;
          sc.column = p.assignVars[k];
          sc.op = p.assignOps[k];
          VarInfo tmp;
          tmp.type = v.type;
          tmp.value = val;
          // The row's value is handed over through a temporary variable, so that doSetVar can
          // build and evaluate "@n + @__rhs" with its usual type rules. The variable is erased
          // after each use to keep it out of later statements.
          f.vars[CiKey("@__rhs")] = tmp;
          auto rhs = std::make_shared<Expr>();
          rhs->kind = EK::Var;
          rhs->text = "@__rhs";
          sc.value = rhs;
          doSetVar(sc);
          f.vars.erase(CiKey("@__rhs"));
        } else {
          v.value = val;
        }
      }
    }
    rowcount_ = static_cast<int64_t>(rows.size());
    return;
  }
  int64_t n = runPlan(p, &out, nullptr);
  rowcount_ = n;
}

void SessionImpl::doSelectInto(const Stmt& s, Sink& out) {
  // The tree may belong to a cached procedure that runs again, so INTO is switched off on copies.
  // Copying the query and its spec is enough, as nothing deeper is changed.
  auto q2 = std::make_shared<Query>(*s.query);
  auto spec = std::make_shared<QuerySpec>(*s.query->spec);
  spec->hasInto = false;
  q2->spec = spec;
  // Compiled before the table exists, because the columns of the new table are taken from the
  // names and types of the query's result.
  Plan p = CompileQuery(*this, *q2, false);
  Name target = s.query->spec->into;
  if (FindTable(target)) Fail(2714, fmt::format("There is already an object named '{}' in the database.", target.last()));
  Stmt ct;
  ct.kind = SK::CreateTable;
  ct.target = target;
  for (size_t i = 0; i < p.columns.size(); i++) {
    if (p.columns[i].name.empty())
      Fail(1038, "An object or column name is missing or empty. For SELECT INTO statements, verify each column has a name. For other statements, look for empty alias names. Aliases defined as \"\" or [] are not allowed. Change the alias to a valid name.");
    ColumnSpec c;
    c.name = p.columns[i].name;
    c.type = p.columns[i].type;
    // A text column of length 0 could hold nothing, so the new table's column gets length 1.
    if (IsTextType(c.type.id) && c.type.length == 0) c.type.length = 1;
    c.nullable = true;
    ct.columnSpecs.push_back(c);
  }
  // Creating and filling the table form one atomic step, so a query that fails while running does
  // not leave an empty table behind.
  atomically([&] {
    doCreateTable(ct, out);
    const TableDef* td = FindTable(target);
    std::string cols;
    for (size_t i = 0; i < td->cols.size(); i++) cols += (i ? ", " : "") + QuoteId(td->cols[i].name);
    // The compiled SELECT is reused as the source of an INSERT. Copying the plan keeps its
    // bindings, which belong to the SQL text nested inside the new statement. The result columns
    // are cleared because the INSERT returns none.
    Plan ins = p;
    ins.sql = fmt::format("INSERT INTO {} ({}) SELECT * FROM ({})", td->sqlRef, cols, p.sql);
    ins.returnsRows = false;
    ins.columns.clear();
    int64_t n = runPlan(ins, nullptr, nullptr);
    rowcount_ = n;
  });
  // A count of -1 goes to the sink under SET NOCOUNT ON. The session's row count is set all the
  // same, so statements that follow can read it.
  out.StatementDone(nocount_ ? -1 : rowcount_);
}

void SessionImpl::doDml(const Stmt& s, Sink& out) {
  std::vector<Plan> plans = CompileDml(*this, s);
  // rights on the target
  const TableDef* td = nullptr;
  if (s.target.parts.size() == 1 && s.target.last()[0] == '@') td = FindTable(s.target);
  else {
    // The target is tried as a table name first. In UPDATE o SET ... FROM dbo.Orders AS o no table
    // is called o, so the FROM list is searched for that alias, the left side of a join before the
    // right, and Orders becomes the table whose rights are checked.
    td = FindTable(s.target);
    if (!td && s.kind != SK::Insert && s.kind != SK::Merge && !s.from.empty()) {
      // UPDATE alias SET ... FROM: the alias names a table of the FROM list
      std::function<const TableDef*(const TableRefP&)> findAlias = [&](const TableRefP& t) -> const TableDef* {
        if (!t) return nullptr;
        if (t->kind == TableRef::Join) {
          auto* l = findAlias(t->left);
          return l ? l : findAlias(t->right);
        }
        if (t->kind == TableRef::Named && SameName(t->alias, s.target.last())) return FindTable(t->name);
        return nullptr;
      };
      for (auto& f : s.from)
        if ((td = findAlias(f))) break;
    }
  }
  if (td) {
    // the permission SQL Server names when it is denied: the statement's, or a MERGE's first action
    const char* perm = s.kind == SK::Insert ? "INSERT" : s.kind == SK::Update ? "UPDATE" : s.kind == SK::Delete ? "DELETE" : "INSERT";
    if (s.kind == SK::Merge && !s.mergeActions.empty())
      perm = s.mergeActions[0].action == "UPDATE" ? "UPDATE" : s.mergeActions[0].action == "DELETE" ? "DELETE" : "INSERT";
    requireWrite(*td, perm);
  }
  // The mark is read by afterRollback: a table variable written inside the transaction cannot keep
  // its rows through a rollback in SQLite, so it is then flagged as lost.
  if (td && td->tableVar && tranCount_ > 0) const_cast<TableDef*>(td)->writtenInTransaction = true;
  int64_t n = 0;
  bool identity = td && td->identityCol >= 0 && s.kind != SK::Update && s.kind != SK::Delete;
  // One T-SQL statement may compile to several SQLite statements, which succeed or fail together.
  // Only plans marked as counting add to the row count the client sees; helper steps do not.
  atomically([&] {
    for (auto& p : plans) {
      p.returnsRows = false;
      int64_t c = runPlan(p, nullptr, nullptr);
      if (p.countsRows) n += c;
    }
  });
  // SQLite keeps the last rowid from earlier inserts, so it is read only when this statement
  // counted rows and the table's identity really is the rowid.
  if (identity && n > 0 && td->rowidIdentity) {
    scopeIdentity_ = sqlite3_last_insert_rowid(db_);
    hasIdentity_ = true;
  }
  rowcount_ = n;
  out.StatementDone(nocount_ ? -1 : n);
}

void SessionImpl::doInsertExec(const Stmt& s, Sink& out) {
  // the target and the right to write it come before anything runs
  if (!FindTable(s.target)) Fail(208, fmt::format("Invalid object name '{}'.", s.target.Text()));
  requireWrite(*FindTable(s.target), "INSERT");
  // Everything the executed SQL returns is collected before the target is touched, so it may read
  // the very table that is being filled.
  CaptureSink cap(out);
  int st = 0;
  if (s.execSource->kind == SK::ExecString) doExecString(*s.execSource, cap);
  else doExec(*s.execSource, cap, &st);
  // Looked up again because the executed code may have changed or dropped the table, or caused
  // cached definitions to be thrown away. The pointer from before the call must not be used.
  const TableDef* td = FindTable(s.target);
  if (!td) Fail(208, fmt::format("Invalid object name '{}'.", s.target.Text()));
  if (td->tableVar && tranCount_ > 0) const_cast<TableDef*>(td)->writtenInTransaction = true;
  // No result set at all counts as an insert of zero rows, not as an error.
  if (cap.cols.empty()) {
    rowcount_ = 0;
    out.StatementDone(nocount_ ? -1 : 0);
    return;
  }
  // The rows go into a temporary table first, with columns c1, c2 and so on typed like the first
  // result set. The real insert is then compiled with that table as its source. The sequence
  // number keeps the names of nested INSERT ... EXEC apart.
  std::string stage = fmt::format("__stage{}", ++tempSeq_);
  std::string cols;
  for (size_t i = 0; i < cap.cols.size(); i++)
    cols += (i ? ", " : "") + fmt::format("c{} {}", i + 1, StorageDecl(cap.cols[i].type));
  execSql(fmt::format("CREATE TEMP TABLE {} ({})", QuoteId(stage), cols));
  // Set up right after the table is made, so the table goes away on success and also when
  // compiling or running the insert throws.
  FrameGuard g{[&] { sqlite3_exec(db_, ("DROP TABLE IF EXISTS temp." + QuoteId(stage)).c_str(), nullptr, nullptr, nullptr); }};
  {
    std::string ins = fmt::format("INSERT INTO temp.{} VALUES (", QuoteId(stage));
    for (size_t i = 0; i < cap.cols.size(); i++) ins += i ? ", ?" : "?";
    ins += ")";
    sqlite3_stmt* stt = nullptr;
    sqlite3_prepare_v2(db_, ins.c_str(), -1, &stt, nullptr);
    for (auto& r : cap.rows) {
      // A statement has to be reset before it can be bound and stepped again. The bindings of the
      // row before are all overwritten, since captured rows have the same number of values.
      // SQLITE_TRANSIENT makes SQLite copy the text.
      sqlite3_reset(stt);
      for (size_t i = 0; i < r.size(); i++) {
        const Val& v = r[i];
        switch (v.k) {
          case Val::Null: sqlite3_bind_null(stt, static_cast<int>(i + 1)); break;
          case Val::Int: sqlite3_bind_int64(stt, static_cast<int>(i + 1), v.i); break;
          case Val::Real: sqlite3_bind_double(stt, static_cast<int>(i + 1), v.f); break;
          default: sqlite3_bind_text(stt, static_cast<int>(i + 1), v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT);
        }
      }
      sqlite3_step(stt);
    }
    sqlite3_finalize(stt);
  }
  std::vector<Plan> plans = CompileInsertFrom(*this, s, "temp." + QuoteId(stage), cap.cols);
  int64_t n = 0;
  atomically([&] {
    for (auto& p : plans) {
      p.returnsRows = false;
      n += runPlan(p, nullptr, nullptr);
    }
  });
  rowcount_ = n;
  out.StatementDone(nocount_ ? -1 : n);
}

// ================================================================ tables

std::unique_ptr<TableDef> SessionImpl::buildTableDef(const std::vector<ColumnSpec>& cols, const std::vector<TableConstraint>& cons,
                                                     const std::string& name, std::string* pkName) {
  // Builds the definition in memory and runs no SQL, so it can fail without leaving anything to
  // undo. CREATE TABLE, SELECT INTO and DECLARE of a table variable all come through here.
  auto t = std::make_unique<TableDef>();
  t->name = name;
  for (auto& c : cols) {
    if (c.computed) Unsupported("computed columns");
    for (auto& o : t->cols)
      if (SameName(o.name, c.name))
        Fail(2705, fmt::format("Column names in each table must be unique. Column name '{}' in table '{}' is specified more than once.", c.name, name));
    ColumnDef d;
    d.name = c.name;
    d.type = c.type;
    d.nullable = c.nullable;
    d.identity = c.identity;
    d.seed = c.seed;
    d.incr = c.incr;
    if (c.identity) {
      if (!IsIntType(c.type.id) && !(c.type.id == TypeId::Decimal && c.type.scale == 0))
        Fail(2749, fmt::format("Identity column '{}' must be of data type int, bigint, smallint, tinyint, or decimal or numeric with a scale of 0, and constrained to be nonnullable.", c.name));
      if (t->identityCol >= 0)
        Fail(2744, fmt::format("Multiple identity columns specified for table '{}'. Only one identity column per table is allowed.", name));
      // The size before the column is appended is the index it is about to get.
      t->identityCol = static_cast<int>(t->cols.size());
    }
    if (c.def) d.defaultSql = c.def->kind == EK::Str ? QuoteText(c.def->text) : "";
    d.defaultName = c.defName;
    t->cols.push_back(d);
    if (c.primaryKey) {
      IndexDef ix;
      // An unnamed key gets a name made from the first eight characters of the table name and 24
      // bits of a hash of the whole name in hex. Two tables that share the first eight characters
      // therefore normally get different names.
      ix.name = c.pkName.empty() ? fmt::format("PK__{}__{:X}", name.substr(0, 8), static_cast<unsigned>(std::hash<std::string>{}(name)) & 0xFFFFFF) : c.pkName;
      ix.columns = {c.name};
      ix.primaryKey = true;
      ix.unique = true;
      t->indexes.push_back(ix);
    }
    if (c.unique) {
      IndexDef ix;
      ix.name = c.uqName.empty() ? fmt::format("UQ__{}__{}", name.substr(0, 8), c.name) : c.uqName;
      ix.columns = {c.name};
      ix.unique = true;
      // The 1 marks a UNIQUE constraint and is not a real id. doCreateTable gives marked indexes a
      // catalog id, and doDropIndex passes over an index with a nonzero id, so a constraint cannot
      // be removed by DROP INDEX.
      ix.objectId = 1;
      t->indexes.push_back(ix);
    }
  }
  for (auto& tc : cons) {
    if (tc.kind == "DEFAULT") {
      // For a DEFAULT constraint only the column is checked here. doCreateTable fills in its text
      // afterwards and relies on this check when it uses the index without testing it again.
      int i = t->ColIndex(tc.forColumn);
      if (i < 0) Fail(1752, fmt::format("Column '{}' in table '{}' is invalid for creating a default constraint.", tc.forColumn, name));
      continue;
    }
    IndexDef ix;
    ix.name = tc.name.empty() ? fmt::format("{}__{}", tc.kind == "PRIMARY KEY" ? "PK" : "UQ", name) : tc.name;
    for (auto& c : tc.columns) {
      int i = t->ColIndex(c);
      if (i < 0) Fail(1911, fmt::format("Column name '{}' does not exist in the target table or view.", c));
      // Stores the column's name as the table declares it, whatever case the constraint used.
      ix.columns.push_back(t->cols[i].name);
      if (tc.kind == "PRIMARY KEY") {
        if (t->cols[i].nullable && t->cols[i].type.id != TypeId::Bit) t->cols[i].nullable = false;
      }
    }
    ix.primaryKey = tc.kind == "PRIMARY KEY";
    ix.unique = true;
    ix.objectId = ix.primaryKey ? 0 : 1;
    for (auto& o : t->indexes)
      if (o.primaryKey && ix.primaryKey)
        Fail(8110, fmt::format("Cannot add multiple PRIMARY KEY constraints to table '{}'.", name));
    t->indexes.push_back(ix);
  }
  for (auto& ix : t->indexes)
    if (ix.primaryKey && pkName) *pkName = ix.name;
  // identity columns become SQLite's rowid when they count up by one
  if (t->identityCol >= 0) {
    auto& c = t->cols[t->identityCol];
    // IDENTITY(1,1) on an int column can be left to SQLite, but IDENTITY(1,5) or a decimal column
    // cannot. The seed must be at least 1 because the sequence is started at seed - 1.
    t->rowidIdentity = c.incr == 1 && c.seed >= 1 && IsIntType(c.type.id);
  }
  return t;
}

// Produces what stands between the brackets of CREATE TABLE. NOT NULL is not written into it;
// nullability lives in the definition alone, which is why ALTER COLUMN can change it without
// rebuilding the SQLite table.
std::string SessionImpl::createSql(const TableDef& t) {
  std::string cols;
  for (size_t i = 0; i < t.cols.size(); i++) {
    const auto& c = t.cols[i];
    cols += (i ? ", " : "") + QuoteId(c.name) + " " + StorageDecl(c.type);
    // AUTOINCREMENT keeps SQLite from handing out the number of a deleted row again, and it makes
    // SQLite keep the last value in sqlite_sequence, which the code for seeds and TRUNCATE writes
    // to.
    if (static_cast<int>(i) == t.identityCol && t.rowidIdentity) cols += " PRIMARY KEY AUTOINCREMENT";
    else if (IsTextType(c.type.id) || c.type.id == TypeId::UniqueIdentifier) cols += " COLLATE tsql_ci";
  }
  for (auto& ix : t.indexes) {
    // Plain indexes are made by statements of their own. A primary key is written as UNIQUE too,
    // since SQLite allows one PRIMARY KEY per table and the identity column may already have taken
    // it.
    if (!ix.unique) continue;
    std::string list;
    for (size_t k = 0; k < ix.columns.size(); k++) list += (k ? ", " : "") + QuoteId(ix.columns[k]);
    cols += ", UNIQUE (" + list + ")";
  }
  return cols;
}

// A column default as T-SQL text, kept in the catalog and compiled into each INSERT that needs it.
std::string SessionImpl::defaultText(const ExprP& x) {
  switch (x->kind) {
    case EK::Null: return "NULL";
    case EK::Int:
    case EK::Dec:
    case EK::Float: return x->text;
    case EK::Str: return (x->nstr ? "N" : "") + QuoteText(x->text);
    case EK::Bin: return "0x" + x->text;
    case EK::Unary: return x->op + defaultText(x->args[0]);
    case EK::Func: {
      std::string r = x->name.Text() + "(";
      for (size_t i = 0; i < x->args.size(); i++) r += (i ? ", " : "") + defaultText(x->args[i]);
      return r + ")";
    }
    case EK::Column: return x->name.Text();
    case EK::Cast:
      if (x->isConvert) return fmt::format("CONVERT({}, {})", TypeName(x->type), defaultText(x->args[0]));
      return fmt::format("CAST({} AS {})", defaultText(x->args[0]), TypeName(x->type));
    // The brackets keep the shape of the tree when the text is parsed again: the product of (1 +
    // 2) and 3 is written as ((1 + 2) * 3), not as 1 + 2 * 3.
    case EK::Binary: return "(" + defaultText(x->args[0]) + " " + x->op + " " + defaultText(x->args[1]) + ")";
    default: Unsupported("this kind of DEFAULT expression");
  }
}

void SessionImpl::doCreateTable(const Stmt& s, Sink& out) {
  const Name& n = s.target;
  const std::string& name = n.last();
  bool temp = name[0] == '#';
  if (name.size() > 1 && name[0] == '#' && name[1] == '#') Unsupported("global temporary tables (##)");
  if (name.size() > 116 && temp) Fail(193, "The object or column name starting with '" + name + "' is too long. The maximum length is 116 characters.");
  std::string pk;
  auto t = buildTableDef(s.columnSpecs, s.constraints, name, &pk);
  // Column i of the definition belongs to spec i because buildTableDef appends one column per
  // spec, in order. DEFAULT constraints of the table come after this loop, so they replace a
  // default given with the column.
  for (size_t i = 0; i < s.columnSpecs.size(); i++)
    if (s.columnSpecs[i].def) t->cols[i].defaultSql = defaultText(s.columnSpecs[i].def);
  for (auto& tc : s.constraints)
    if (tc.kind == "DEFAULT") {
      int i = t->ColIndex(tc.forColumn);
      t->cols[i].defaultSql = defaultText(tc.expr);
      t->cols[i].defaultName = tc.name;
    }
  if (temp) {
    if (findTempTable(name)) Fail(2714, fmt::format("There is already an object named '{}' in the database.", name));
    std::string key = CiKey(name);
    // The names the user chose for constraints are collected first and claimed together, before
    // the table is made. Generated names are not claimed, so two sessions may create the same
    // unnamed constraints.
    std::vector<std::string> named;
    for (auto& c : s.columnSpecs) {
      if (c.primaryKey && !c.pkName.empty()) named.push_back(c.pkName);
      if (c.unique && !c.uqName.empty()) named.push_back(c.uqName);
      if (c.def && !c.defName.empty()) named.push_back(c.defName);
    }
    for (auto& tc : s.constraints)
      if (!tc.name.empty()) named.push_back(tc.name);
    claimTempNames(key, named);
    t->temp = true;
    t->db = "tempdb";
    t->sqlName = name;
    t->sqlRef = "temp." + QuoteId(name);
    // Temporary objects get negative ids. The first sequence number gives -(1000 + 16) = -1016 and
    // the next -1032. Table variables and staging tables draw on the same counter, so an id is not
    // given out twice.
    t->objectId = -(1000 + (++tempSeq_) * 16);
    t->created = NowStored();
    try {
      execSql(fmt::format("CREATE TEMP TABLE {} ({})", QuoteId(name), createSql(*t)));
      // SQLite numbers the next row one above the stored value, so a seed of 100 is stored as 99.
      // With a seed of 1 no entry is needed.
      if (t->rowidIdentity && t->cols[t->identityCol].seed > 1)
        execSql(fmt::format("INSERT INTO temp.sqlite_sequence(name, seq) VALUES ({}, {})", QuoteText(name), t->cols[t->identityCol].seed - 1));
    } catch (...) {
      // The names were claimed before the table was made, so a failed CREATE has to give them
      // back, or they would stay taken for other sessions.
      engine_->ReleaseTempObjects(spid_, key);
      throw;
    }
    temps_[key] = std::move(t);
    // The frame that makes a # table owns it: inFrame drops the listed tables when a procedure or
    // dynamic SQL ends.
    frames_.back()->tempTables.push_back(key);
    return;
  }
  // Index of the object's own name; the schema stands one before it. For Sales..Orders the parts
  // are "Sales", "" and "Orders", so the index is 2 and the empty schema means dbo.
  size_t ti = n.parts.size() - 1;
  std::string db = resolveDb(n, ti);
  std::string schema = ti >= 1 && !n.parts[ti - 1].empty() ? n.parts[ti - 1] : "dbo";
  DbCache& c = attach(db);
  requireDdl(c.info.name, "CREATE TABLE");
  schema = schemaNamed(c, schema);
  loadCatalog(c);
  // The table map knows tables only. The object lookup also catches a procedure or a constraint
  // that already has the name, since they share one namespace within the schema.
  if (c.tables.count(CiKey(schema + "." + name)) ||
      !lookupObjectId(fmt::format("[{}].[{}].[{}]", c.info.name, schema, name), "").null())
    Fail(2714, fmt::format("There is already an object named '{}' in the database.", name));
  t->db = c.info.name;
  t->schema = schema;
  // SQLite has no schemas inside a database, so the schema becomes part of the table name:
  // sales.Orders is stored as one table called "sales.Orders", while a dbo table keeps its plain
  // name.
  t->sqlName = SameName(schema, "dbo") ? name : schema + "." + name;
  t->sqlRef = c.alias + "." + QuoteId(t->sqlName);
  t->created = NowStored();
  atomically([&] {
    execSql(fmt::format("CREATE TABLE {} ({})", t->sqlRef, createSql(*t)));
    if (t->rowidIdentity && t->cols[t->identityCol].seed > 1)
      execSql(fmt::format("INSERT INTO {}.sqlite_sequence(name, seq) VALUES ({}, {})", c.alias, QuoteText(name), t->cols[t->identityCol].seed - 1));
    // The table's id comes first because the constraints and defaults registered below carry it as
    // their parent. DROP TABLE later removes them all through that id.
    t->objectId = newObjectId(c, name, schema, "U", 0, "");
    for (auto& ix : t->indexes)
      if (ix.primaryKey || ix.objectId) ix.objectId = newObjectId(c, ix.name, schema, ix.primaryKey ? "PK" : "UQ", t->objectId, "");
    // An unnamed default gets a name from nine characters of the table and five of the column: for
    // Customers and Created that is DF__Customers__Creat.
    for (auto& col : t->cols)
      if (!col.defaultSql.empty())
        newObjectId(c, col.defaultName.empty() ? fmt::format("DF__{}__{}", name.substr(0, 9), col.name.substr(0, 5)) : col.defaultName,
                    schema, "D", t->objectId, col.defaultSql);
    // Saved last, once the ids of the table and its constraints are filled in.
    saveTableDef(c, *t);
  });
  engine_->ddlGeneration++;
  (void)out;
}

void SessionImpl::doAlterTable(const Stmt& s, Sink& out) {
  const TableDef* td = FindTable(s.target);
  if (!td) Fail(4902, fmt::format("Cannot find the object \"{}\" because it does not exist or you do not have permissions.", s.target.Text()));
  if (!td->temp) requireDdl(td->db, "ALTER TABLE");
  // All changes are made to a copy, which save() stores as the last step of each action. If a step
  // before that fails, the cached definition is still the old one and matches the table that the
  // rollback restores.
  TableDef t = *td;
  DbCache* c = td->temp ? nullptr : &attach(td->db);
  // A # table's definition is overwritten in place, so pointers to it stay valid. Other tables are
  // written to the catalog, and the counter is raised so that sessions load them again.
  auto save = [&]() {
    if (td->temp) {
      *temps_[CiKey(t.name)] = t;
    } else {
      saveTableDef(*c, t);
      engine_->ddlGeneration++;
    }
  };
  if (s.alterAction == "ADD") {
    std::vector<std::string> named;
    if (td->temp) {
      for (auto& cs : s.columnSpecs)
        if (cs.def && !cs.defName.empty()) named.push_back(cs.defName);
      for (auto& tc : s.constraints)
        if (!tc.name.empty()) named.push_back(tc.name);
      claimTempNames(CiKey(t.name), named);
    }
    // names claimed for a change that fails are let go again
    struct Unclaim {
      EngineImpl* engine;
      int spid;
      std::string key;
      std::vector<std::string>* names;
      ~Unclaim() {
        // For a permanent table the list is empty and this does nothing. Each name is released
        // singly, because the table still holds the names it had before this statement.
        for (auto& n : *names) engine->ReleaseTempObjects(spid, key, n);
      }
    } unclaim{engine_, spid_, CiKey(t.name), &named};
    atomically([&] {
      for (auto& cs : s.columnSpecs) {
        if (t.ColIndex(cs.name) >= 0)
          Fail(2705, fmt::format("Column names in each table must be unique. Column name '{}' in table '{}' is specified more than once.", cs.name, t.name));
        if (cs.identity) Unsupported("adding an identity column");
        if (cs.primaryKey || cs.unique) Unsupported("a key constraint on an added column");
        ColumnDef d;
        d.name = cs.name;
        d.type = cs.type;
        d.nullable = cs.nullable;
        std::string decl = QuoteId(cs.name) + " " + StorageDecl(cs.type);
        if (IsTextType(cs.type.id) || cs.type.id == TypeId::UniqueIdentifier) decl += " COLLATE tsql_ci";
        if (cs.def) {
          d.defaultSql = defaultText(cs.def);
          d.defaultName = cs.defName;
        }
        // A NOT NULL column without a default would leave existing rows without a value. One row
        // is enough to decide that, so the probe stops at the first.
        if (!cs.nullable && d.defaultSql.empty()) {
          sqlite3_stmt* st = nullptr;
          sqlite3_prepare_v2(db_, ("SELECT 1 FROM " + t.sqlRef + " LIMIT 1").c_str(), -1, &st, nullptr);
          bool any = sqlite3_step(st) == SQLITE_ROW;
          sqlite3_finalize(st);
          if (any)
            Fail(4901, fmt::format("ALTER TABLE only allows columns to be added that can contain nulls, or have a DEFAULT definition specified, or the column being added is an identity or timestamp column, or alternatively if none of the previous conditions are satisfied the table must be empty to allow addition of this column. Column '{}' cannot be added to non-empty table '{}' because it does not satisfy these conditions.", cs.name, t.name));
        }
        execSql(fmt::format("ALTER TABLE {} ADD COLUMN {}", t.sqlRef, decl));
        t.cols.push_back(d);
        if (!d.defaultSql.empty()) {
          // existing rows take the default when the column does not allow NULL
          if (!cs.nullable) {
            // The stored default text is wrapped in a SELECT so that the ordinary parser accepts
            // it, and the expression is then taken out again and compiled for the column's type.
            // SQLite adds the column as NULL in the existing rows, and the UPDATE fills them.
            Plan p = CompileScalar(*this, Parse("SELECT " + d.defaultSql).stmts[0]->query->spec->items[0].expr, &d.type, false);
            Plan up;
            up.sql = fmt::format("UPDATE {} SET {} = ({})", t.sqlRef, QuoteId(d.name), p.sql);
            up.binds = p.binds;
            runPlan(up, nullptr, nullptr);
          }
          if (c) newObjectId(*c, d.defaultName.empty() ? fmt::format("DF__{}__{}", t.name.substr(0, 9), d.name.substr(0, 5)) : d.defaultName,
                             t.schema, "D", t.objectId, d.defaultSql);
        }
      }
      // Runs after the columns have been appended to the copy, so a constraint can name a column
      // added by the same statement.
      for (auto& tc : s.constraints) {
        if (tc.kind == "DEFAULT") {
          int i = t.ColIndex(tc.forColumn);
          if (i < 0) Fail(1752, fmt::format("Column '{}' in table '{}' is invalid for creating a default constraint.", tc.forColumn, t.name));
          std::string txt = defaultText(tc.expr);
          t.cols[i].defaultSql = txt;
          t.cols[i].defaultName = tc.name;
          if (c) newObjectId(*c, tc.name.empty() ? fmt::format("DF__{}__{}", t.name, tc.forColumn) : tc.name, t.schema, "D", t.objectId, txt);
          continue;
        }
        IndexDef ix;
        ix.name = tc.name.empty() ? fmt::format("{}__{}", tc.kind == "PRIMARY KEY" ? "PK" : "UQ", t.name) : tc.name;
        std::string list;
        for (auto& cn : tc.columns) {
          int i = t.ColIndex(cn);
          if (i < 0) Fail(1911, fmt::format("Column name '{}' does not exist in the target table or view.", cn));
          ix.columns.push_back(t.cols[i].name);
          list += (list.empty() ? "" : ", ") + QuoteId(t.cols[i].name);
        }
        ix.primaryKey = tc.kind == "PRIMARY KEY";
        ix.unique = true;
        // Index names in SQLite are unique per database, not per table, so the table's name is put
        // in front: constraint UQ_a on #t becomes temp."#t$UQ_a". The code that drops or creates
        // indexes builds names in the same way, and the forms must agree.
        std::string ixName = t.sqlRef.substr(0, t.sqlRef.find('.')) + "." + QuoteId(t.sqlName + "$" + ix.name);
        execSql(fmt::format("CREATE UNIQUE INDEX {} ON {} ({})", ixName, QuoteId(t.sqlName), list));
        if (c) ix.objectId = newObjectId(*c, ix.name, t.schema, ix.primaryKey ? "PK" : "UQ", t.objectId, "");
        else ix.objectId = ix.primaryKey ? 0 : 1;
        t.indexes.push_back(ix);
      }
      save();
    });
    // Emptying the list disarms the guard above. If atomically throws, this line is skipped and
    // the names are released.
    named.clear();  // kept by the table now
    return;
  }
  if (s.alterAction == "DROP COLUMN") {
    atomically([&] {
      for (auto& cn : s.dropColumns) {
        int i = t.ColIndex(cn);
        if (i < 0) {
          if (s.ifExists) continue;
          Fail(4924, fmt::format("ALTER TABLE DROP COLUMN failed because column '{}' does not exist in table '{}'.", cn, t.name));
        }
        // A column used by an index or key cannot go; the check comes before the SQLite statement
        // so that the user gets the name of the object in the way.
        for (auto& ix : t.indexes)
          for (auto& ic : ix.columns)
            if (SameName(ic, cn))
              Fail(5074, fmt::format("The object '{}' is dependent on column '{}'.", ix.name, cn));
        execSql(fmt::format("ALTER TABLE {} DROP COLUMN {}", t.sqlRef, QuoteId(t.cols[i].name)));
        // Positions behind the removed column move down by one. With the identity at index 2,
        // dropping column 0 makes it 1, and dropping the identity column itself leaves none.
        if (t.identityCol == i) t.identityCol = -1;
        else if (t.identityCol > i) t.identityCol--;
        t.cols.erase(t.cols.begin() + i);
      }
      save();
    });
    return;
  }
  if (s.alterAction == "DROP CONSTRAINT") {
    atomically([&] {
      const std::string& cn = s.dropColumns[0];
      bool found = false;
      for (auto& col : t.cols)
        if (!col.defaultName.empty() && SameName(col.defaultName, cn)) {
          col.defaultSql.clear();
          col.defaultName.clear();
          found = true;
        }
      if (!found)
        for (auto it = t.indexes.begin(); it != t.indexes.end(); ++it)
          if (SameName(it->name, cn)) {
            sqlite3_exec(db_, fmt::format("DROP INDEX IF EXISTS {}.{}", t.sqlRef.substr(0, t.sqlRef.find('.')), QuoteId(t.sqlName + "$" + it->name)).c_str(),
                         nullptr, nullptr, nullptr);
            // Erasing invalidates the iterator, so the loop has to end here.
            t.indexes.erase(it);
            found = true;
            break;
          }
      if (!found && !s.ifExists) Fail(3728, fmt::format("'{}' is not a constraint.", cn));
      // Gives the name back to tempdb's shared namespace, so that another table or session can use
      // it again.
      if (found && td->temp) engine_->ReleaseTempObjects(spid_, CiKey(t.name), cn);
      if (c) {
        sqlite3_stmt* st = nullptr;
        // The parent id is part of the condition so that an object of the same name under another
        // table stays in the catalog.
        sqlite3_prepare_v2(db_, fmt::format("DELETE FROM {}.__tsql_objects WHERE name = ? AND parent_id = ?", c->alias).c_str(), -1, &st, nullptr);
        sqlite3_bind_text(st, 1, cn.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, 2, t.objectId);
        sqlite3_step(st);
        sqlite3_finalize(st);
      }
      save();
    });
    return;
  }
  if (s.alterAction == "ALTER COLUMN") {
    atomically([&] {
      const ColumnSpec& cs = s.columnSpecs[0];
      int i = t.ColIndex(cs.name);
      if (i < 0) Fail(4924, fmt::format("ALTER TABLE ALTER COLUMN failed because column '{}' does not exist in table '{}'.", cs.name, t.name));
      ColumnDef& d = t.cols[i];
      // No stored value is rewritten by ALTER COLUMN, so the old and new types must be kept in the
      // same form. Exact numerics must also keep their scale: a change from scale 2 to 4 is
      // refused, while a change of precision alone can pass.
      bool sameStorage = std::string(StorageDecl(d.type)) == StorageDecl(cs.type) &&
                         (!IsExactNum(d.type.id) || d.type.scale == cs.type.scale) &&
                         (IsTextType(d.type.id) == IsTextType(cs.type.id)) && IsDateType(d.type.id) == IsDateType(cs.type.id);
      if (!sameStorage) Unsupported("ALTER COLUMN to a type stored differently");
      // A key column cannot change at all; an indexed one only by growing a varchar, nvarchar or
      // varbinary of the same type.
      for (const IndexDef& ix : t.indexes)
        for (const std::string& ic : ix.columns) {
          if (!SameName(ic, cs.name)) continue;
          // An indexed nvarchar(50) may become nvarchar(100). A change to 20 is refused, and so is
          // any change from or to max, whose length is negative and so fails one of the two
          // comparisons.
          bool widens = (d.type.id == TypeId::VarChar || d.type.id == TypeId::NVarChar || d.type.id == TypeId::VarBinary) &&
                        d.type.id == cs.type.id && d.type.length > 0 && cs.type.length >= d.type.length;
          if (ix.primaryKey || !widens)
            Fail(5074, fmt::format("The object '{}' is dependent on column '{}'.", ix.name, d.name));
        }
      // Needed only when the column gets shorter, or had no limit before. Going from 50 to 20
      // looks for one value longer than 20 and refuses the change if there is one.
      if (IsTextType(cs.type.id) && cs.type.length > 0 && (d.type.length < 0 || d.type.length > cs.type.length)) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db_, fmt::format("SELECT 1 FROM {} WHERE tsql_len({}) > {} LIMIT 1", t.sqlRef, QuoteId(d.name), cs.type.length).c_str(), -1, &st, nullptr);
        bool too = sqlite3_step(st) == SQLITE_ROW;
        sqlite3_finalize(st);
        if (too) Fail(2628, fmt::format("String or binary data would be truncated in table '{}', column '{}'.", t.name, d.name));
      }
      // SQLite is not told about nullability, so the existing rows are checked here before the
      // definition begins to claim that the column has no NULLs.
      if (!cs.nullable) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db_, fmt::format("SELECT 1 FROM {} WHERE {} IS NULL LIMIT 1", t.sqlRef, QuoteId(d.name)).c_str(), -1, &st, nullptr);
        bool nulls = sqlite3_step(st) == SQLITE_ROW;
        sqlite3_finalize(st);
        if (nulls) Fail(515, fmt::format("Cannot insert the value NULL into column '{}', table '{}'; column does not allow nulls. UPDATE fails.", d.name, t.name));
      }
      d.type = cs.type;
      d.nullable = cs.nullable;
      save();
    });
    return;
  }
  Unsupported("this ALTER TABLE");
}

// Claims the constraint names of a # table in tempdb's one namespace; 2714 (and none claimed) when
// a table of any connection holds one of them.
void SessionImpl::claimTempNames(const std::string& key, const std::vector<std::string>& names) {
  std::vector<std::string> got;
  for (auto& n : names) {
    if (!engine_->ClaimTempObject(n, spid_, key)) {
      // The names are released one by one and not by the table's key, since ALTER TABLE may be
      // adding to a table that already holds other names. Releasing by key alone would give those
      // away too.
      for (auto& g : got) engine_->ReleaseTempObjects(spid_, key, g);
      Fail(2714, fmt::format("There is already an object named '{}' in the database.", n));
    }
    got.push_back(n);
  }
}

void SessionImpl::dropTempTable(const std::string& key) {
  // An unknown key is no error: inFrame passes the keys of all # tables made in the frame, and
  // some may have been dropped by a DROP TABLE before.
  auto it = temps_.find(key);
  if (it == temps_.end()) return;
  engine_->ReleaseTempObjects(spid_, key);
  sqlite3_exec(db_, ("DROP TABLE IF EXISTS " + it->second->sqlRef).c_str(), nullptr, nullptr, nullptr);
  temps_.erase(it);
  for (auto& [k, st] : stmtCache_) sqlite3_finalize(st);
  stmtCache_.clear();
  stmtLru_.clear();
}

// The schema a name means, as the database spells it: dbo, or one made with CREATE SCHEMA.
std::string SessionImpl::schemaNamed(DbCache& c, const std::string& schema) {
  if (SameName(schema, "dbo")) return "dbo";
  if (SameName(schema, "sys") || SameName(schema, "INFORMATION_SCHEMA") || SameName(schema, "guest"))
    Fail(2760, fmt::format("The specified schema name \"{}\" either does not exist or you do not have permission to use it.", schema));
  // The comparison follows the database: a case-sensitive one needs the exact spelling, any other
  // finds Sales when asked for SALES. The stored spelling is returned, because later lookups and
  // table names are built from it.
  for (const auto& [id, name] : userSchemas(c))
    if (c.info.cs() ? name == schema : SameName(name, schema)) return name;
  Fail(2760, fmt::format("The specified schema name \"{}\" either does not exist or you do not have permission to use it.", schema));
}

std::vector<std::pair<int64_t, std::string>> SessionImpl::userSchemas(DbCache& c) {
  std::vector<std::pair<int64_t, std::string>> out;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db_, fmt::format("SELECT object_id, name FROM {}.__tsql_objects WHERE type = 'SCH' ORDER BY object_id", c.alias).c_str(),
                     -1, &st, nullptr);
  // If the query cannot be prepared, the handle stays null and the list is empty; finalizing a
  // null statement is allowed.
  while (st && sqlite3_step(st) == SQLITE_ROW)
    out.emplace_back(sqlite3_column_int64(st, 0), reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
  sqlite3_finalize(st);
  return out;
}

void SessionImpl::doCreateSchema(const Stmt& s) {
  const std::string& name = s.target.last();
  DbCache& c = attach(currentDb_);
  requireDdl(c.info.name, "CREATE SCHEMA");
  bool taken = SameName(name, "dbo") || SameName(name, "sys") || SameName(name, "INFORMATION_SCHEMA") || SameName(name, "guest");
  for (const auto& [id, existing] : userSchemas(c))
    if (SameName(existing, name)) taken = true;
  if (taken) Fail(2714, fmt::format("There is already an object named '{}' in the database.", name));
  // A schema is an entry in the object table with type SCH, its own name as schema and no parent.
  // userSchemas reads it back by that type.
  atomically([&] { newObjectId(c, name, name, "SCH", 0, ""); });
  engine_->ddlGeneration++;
}

void SessionImpl::doDropTable(const Stmt& s) {
  // Each table of the list is dropped in an atomic step of its own. If a later name does not
  // exist, the tables before it stay dropped.
  for (auto& row : s.values) {
    const Name& n = row[0]->name;
    const TableDef* td = FindTable(n);
    if (!td) {
      if (s.ifExists) continue;
      Fail(3701, fmt::format("Cannot drop the table '{}', because it does not exist or you do not have permission.", n.Text()));
    }
    if (td->temp) {
      dropTempTable(CiKey(td->name));
      continue;
    }
    requireDdl(td->db, "DROP TABLE");
    DbCache& c = attach(td->db);
    std::string ref = td->sqlRef;
    int64_t id = td->objectId;
    atomically([&] {
      execSql("DROP TABLE " + ref);
      // Matching the parent id as well removes the table's constraints, defaults and index
      // entries. The identity counter is stored under the table's SQLite name, so it is deleted
      // separately; a new table of that name starts from its seed.
      execSql(fmt::format("DELETE FROM {}.__tsql_objects WHERE object_id = {} OR parent_id = {}", c.alias, id, id));
      execSql(fmt::format("DELETE FROM {}.__tsql_identity WHERE table_name = {}", c.alias, QuoteText(td->sqlName)));
    });
    for (auto& [k, st] : stmtCache_) sqlite3_finalize(st);
    stmtCache_.clear();
    stmtLru_.clear();
    engine_->ddlGeneration++;
    // The next name in the list is looked up within this same statement, before run() compares the
    // counters again, so the cached definitions have to go now.
    invalidate();
  }
}

void SessionImpl::doCreateIndex(const Stmt& s) {
  const TableDef* td = FindTable(s.target);
  if (!td) Fail(1088, fmt::format("Cannot find the object \"{}\" because it does not exist or you do not have permissions.", s.target.Text()));
  if (!td->temp) requireDdl(td->db, "CREATE INDEX");
  TableDef t = *td;
  // An index name has to be unique within its table only, so two tables may each have an index
  // called IX_Date.
  for (auto& ix : t.indexes)
    if (SameName(ix.name, s.principal))
      Fail(1913, fmt::format("The operation failed because an index or statistics with name '{}' already exists on table '{}'.", s.principal, t.name));
  IndexDef ix;
  ix.name = s.principal;
  ix.unique = s.unique;
  std::string list;
  for (auto& cn : s.columns) {
    int i = t.ColIndex(cn);
    if (i < 0) Fail(1911, fmt::format("Column name '{}' does not exist in the target table or view.", cn));
    ix.columns.push_back(t.cols[i].name);
    list += (list.empty() ? "" : ", ") + QuoteId(t.cols[i].name);
  }
  // INCLUDE columns are checked for existence but do not go into the SQLite index or the
  // definition, as they do not affect results.
  for (auto& cn : s.includeCols)
    if (t.ColIndex(cn) < 0) Fail(1911, fmt::format("Column name '{}' does not exist in the target table or view.", cn));
  std::string schema = t.sqlRef.substr(0, t.sqlRef.find('.'));
  std::string where;
  if (s.where) Unsupported("filtered indexes");
  atomically([&] {
    // SQLite puts the database name on the index and not on the table: for #t this gives CREATE
    // INDEX temp."#t$ix" ON "#t". An index always lies in the database of its table.
    execSql(fmt::format("CREATE {}INDEX {}.{} ON {} ({})", s.unique ? "UNIQUE " : "", schema, QuoteId(t.sqlName + "$" + ix.name), QuoteId(t.sqlName), list));
    if (!t.temp) {
      DbCache& c = attach(t.db);
      newObjectId(c, ix.name, t.schema, "IX", t.objectId, "");
    }
    t.indexes.push_back(ix);
    if (t.temp) *temps_[CiKey(t.name)] = t;
    else {
      saveTableDef(attach(t.db), t);
      engine_->ddlGeneration++;
    }
  });
}

void SessionImpl::doDropIndex(const Stmt& s) {
  const TableDef* td = FindTable(s.target);
  if (!td) {
    if (s.ifExists) return;
    Fail(3701, fmt::format("Cannot drop the index '{}.{}', because it does not exist or you do not have permission.", s.target.Text(), s.principal));
  }
  TableDef t = *td;
  // Primary keys and UNIQUE constraints are passed over, so they count as not found here and have
  // to be removed with ALTER TABLE DROP CONSTRAINT.
  auto it = std::find_if(t.indexes.begin(), t.indexes.end(), [&](const IndexDef& i) { return SameName(i.name, s.principal) && !i.primaryKey && !i.objectId; });
  if (it == t.indexes.end()) {
    if (s.ifExists) return;
    Fail(3701, fmt::format("Cannot drop the index '{}.{}', because it does not exist or you do not have permission.", s.target.Text(), s.principal));
  }
  if (!t.temp) requireDdl(t.db, "DROP INDEX");
  std::string schema = t.sqlRef.substr(0, t.sqlRef.find('.'));
  atomically([&] {
    execSql(fmt::format("DROP INDEX {}.{}", schema, QuoteId(t.sqlName + "$" + it->name)));
    // Erased after the SQLite index is gone, because the statement before still reads the name
    // through the iterator.
    t.indexes.erase(it);
    if (t.temp) *temps_[CiKey(t.name)] = t;
    else {
      DbCache& c = attach(t.db);
      execSql(fmt::format("DELETE FROM {}.__tsql_objects WHERE type = 'IX' AND parent_id = {} AND name = {}", c.alias, t.objectId, QuoteText(s.principal)));
      saveTableDef(c, t);
      engine_->ddlGeneration++;
    }
  });
}

void SessionImpl::doTruncate(const Stmt& s) {
  const TableDef* td = FindTable(s.target);
  if (td && td->remote) {
    // Attaching can replace the cached definition with one that has another SQL reference, so the
    // pointer from before is not used again.
    attach(td->db);  // the identity seed lives beside the table
    td = FindTable(s.target);
  }
  if (!td) Fail(4701, fmt::format("Cannot find the object \"{}\" because it does not exist or you do not have permissions.", s.target.Text()));
  // TRUNCATE needs ALTER on the table, which only the owner roles have
  if (!login_.sysadmin && !td->temp && !td->tableVar && !dbRole(td->db, "db_owner") && !dbRole(td->db, "db_ddladmin"))
    Fail(1088, fmt::format("Cannot find the object \"{}\" because it does not exist or you do not have permissions.", s.target.Text()));
  std::string schema = td->sqlRef.substr(0, td->sqlRef.find('.'));
  atomically([&] {
    execSql("DELETE FROM " + td->sqlRef);
    if (td->rowidIdentity) {
      // Puts the sequence back to just below the seed: a seed of 1 stores 0, and the next row gets
      // 1. If SQLite has no entry for the table yet, the UPDATE changes nothing.
      int64_t seed = td->cols[td->identityCol].seed - 1;
      execSql(fmt::format("UPDATE {}.sqlite_sequence SET seq = {} WHERE name = {}", schema, seed, QuoteText(td->sqlName)));
    }
    execSql(fmt::format("DELETE FROM {}.__tsql_identity WHERE table_name = {}", schema == "temp" ? "temp" : schema, QuoteText(td->sqlName)));
  });
  rowcount_ = 0;
}

// ================================================================ procedures

void SessionImpl::doCreateProc(const Stmt& s) {
  // Searches blocks, CATCH blocks and both branches of IF and WHILE, so a nested USE is refused
  // when the procedure is created and not when it first runs. Text given to dynamic SQL is not
  // examined, and an absent ELSE arrives as a null entry.
  std::function<void(const std::vector<StmtP>&)> noUse = [&](const std::vector<StmtP>& list) {
    for (auto& st : list) {
      if (!st) continue;
      if (st->kind == SK::Use) Fail(154, "a USE database statement is not allowed in a procedure, function or trigger.", true);
      noUse(st->body);
      noUse(st->catchBody);
      noUse({st->thenS, st->elseS});
    }
  };
  noUse(s.body);
  const Name& n = s.target;
  const std::string& name = n.last();
  if (name[0] == '#') {
    std::string key = CiKey(name);
    // Three forms meet here. Plain CREATE sets neither flag and needs the name to be free, CREATE
    // OR ALTER accepts both cases, and ifExists stands for ALTER, which needs the procedure to
    // exist and fails with 208 otherwise.
    if (tempProcs_.count(key) && !s.orAlter && !s.ifExists)
      Fail(2714, fmt::format("There is already an object named '{}' in the database.", name));
    if (!tempProcs_.count(key) && s.ifExists) Fail(208, fmt::format("Invalid object name '{}'.", name));
    auto p = std::make_shared<ProcDef>();
    p->name = name;
    p->db = currentDb_;
    p->text = s.procText;
    p->temp = true;
    p->parsed = std::make_shared<Batch>();
    // Wrapped in a batch of one statement so that callProcedure can treat it like a stored
    // procedure, whose parsed text also has the CREATE as its first statement.
    p->parsed->stmts.push_back(std::make_shared<Stmt>(s));
    tempProcs_[key] = p;
    return;
  }
  size_t ti = n.parts.size() - 1;
  std::string db = resolveDb(n, ti);
  if (n.parts.size() >= 3 && !SameName(db, currentDb_))
    Fail(166, "'CREATE/ALTER PROCEDURE' does not allow specifying the database name as a prefix to the object name.");
  std::string schema = ti >= 1 && !n.parts[ti - 1].empty() ? n.parts[ti - 1] : "dbo";
  DbCache& c = attach(db);
  requireDdl(c.info.name, "CREATE PROCEDURE");
  Val existing = lookupObjectId(fmt::format("[{}].[{}].[{}]", c.info.name, schema, name), "");
  std::string existingType;
  if (!existing.null()) {
    // The name may belong to a table or another kind of object. ALTER must not overwrite that, so
    // the type is fetched and anything but P is refused.
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db_, fmt::format("SELECT type FROM {}.__tsql_objects WHERE object_id = ?", c.alias).c_str(), -1, &st, nullptr);
    sqlite3_bind_int64(st, 1, existing.i);
    if (sqlite3_step(st) == SQLITE_ROW) existingType = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
  }
  if (!existing.null() && existingType != "P") Fail(2714, fmt::format("There is already an object named '{}' in the database.", name));
  if (!existing.null() && !s.orAlter && !s.ifExists)
    Fail(2714, fmt::format("There is already an object named '{}' in the database.", name));
  if (existing.null() && s.ifExists) Fail(208, fmt::format("Invalid object name '{}'.", name));
  atomically([&] {
    if (existing.null()) {
      newObjectId(c, name, schema, "P", 0, s.procText);
    } else {
      // An altered procedure keeps its object id and creation entry; only the text and the
      // modification time change.
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(db_, fmt::format("UPDATE {}.__tsql_objects SET definition = ?, modify_date = ? WHERE object_id = ?", c.alias).c_str(), -1, &st, nullptr);
      std::string now = NowStored();
      sqlite3_bind_text(st, 1, s.procText.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 2, now.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(st, 3, existing.i);
      sqlite3_step(st);
      sqlite3_finalize(st);
    }
  });
  engine_->ddlGeneration++;
}

void SessionImpl::doDropProc(const Stmt& s) {
  for (auto& row : s.values) {
    const Name& n = row[0]->name;
    if (n.last()[0] == '#') {
      if (!tempProcs_.erase(CiKey(n.last())) && !s.ifExists)
        Fail(3701, fmt::format("Cannot drop the procedure '{}', because it does not exist or you do not have permission.", n.Text()));
      continue;
    }
    auto p = findProc(n);
    if (!p) {
      if (s.ifExists) continue;
      Fail(3701, fmt::format("Cannot drop the procedure '{}', because it does not exist or you do not have permission.", n.Text()));
    }
    requireDdl(p->db, "DROP PROCEDURE");
    DbCache& c = attach(p->db);
    execSql(fmt::format("DELETE FROM {}.__tsql_objects WHERE object_id = {}", c.alias, p->objectId));
    engine_->ddlGeneration++;
  }
}

std::shared_ptr<ProcDef> SessionImpl::findProc(const Name& n) {
  const std::string& name = n.last();
  if (name.empty()) return nullptr;
  if (name[0] == '#') {
    auto it = tempProcs_.find(CiKey(name));
    return it == tempProcs_.end() ? nullptr : it->second;
  }
  size_t ti = n.parts.size() - 1;
  std::string db = resolveDb(n, ti);
  std::string schema = ti >= 1 && !n.parts[ti - 1].empty() ? n.parts[ti - 1] : "dbo";
  if (!engine_->FindDatabase(db)) return nullptr;
  DbCache& c = attach(db);
  // The database is part of the key because procedures of the same name may exist in several
  // attached databases.
  std::string key = CiKey(c.info.name + "." + schema + "." + name);
  auto it = procCache_.find(key);
  if (it != procCache_.end()) return it->second;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db_, fmt::format("SELECT object_id, name, definition FROM {}.__tsql_objects WHERE name = ? AND schema_name = ? AND type = 'P'", c.alias).c_str(), -1, &st, nullptr);
  sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 2, schema.c_str(), -1, SQLITE_TRANSIENT);
  std::shared_ptr<ProcDef> p;
  if (sqlite3_step(st) == SQLITE_ROW) {
    p = std::make_shared<ProcDef>();
    p->objectId = sqlite3_column_int64(st, 0);
    p->name = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    p->text = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
    p->db = c.info.name;
  }
  sqlite3_finalize(st);
  // A missing procedure is not remembered, so one created later is found by the next call. A text
  // that fails to parse is not cached either, because Parse throws before the entry is made.
  if (!p) return nullptr;
  p->parsed = std::make_shared<Batch>(Parse(p->text));
  procCache_[key] = p;
  return p;
}

int SessionImpl::runExecuteSql(std::vector<CallArg>& args, Sink& out, std::vector<Val>* outputs, std::vector<SqlType>* outTypes,
                               const std::string& inDb) {
  // @stmt, [@params], then the parameter values by position or name
  std::string stmt, decl;
  size_t i = 0;
  auto named = [&](const char* n) {
    for (size_t k = 0; k < args.size(); k++)
      if (SameName(args[k].name, n)) return static_cast<int>(k);
    return -1;
  };
  // The statement is found by the name @stmt, or in first place when that argument has no name.
  // The declarations count by position only if the statement did too.
  int si = named("@stmt");
  if (si < 0 && !args.empty() && args[0].name.empty()) si = 0;
  if (si < 0) throw SqlError(201, "Procedure or function 'sp_executesql' expects parameter '@statement', which was not supplied.");
  if (!IsTextType(args[si].type.id) || !IsUnicode(args[si].type.id))
    if (!(args[si].type.id == TypeId::NVarChar || args[si].type.id == TypeId::NChar))
      throw SqlError(214, "Procedure expects parameter '@statement' of type 'ntext/nchar/nvarchar'.");
  stmt = args[si].value.s;
  int pi = named("@params");
  if (pi < 0 && args.size() > 1 && args[1].name.empty() && si == 0) pi = 1;
  if (pi >= 0) {
    if (!args[pi].value.null() && !(IsUnicode(args[pi].type.id)))
      throw SqlError(214, "Procedure expects parameter '@params' of type 'ntext/nchar/nvarchar'.");
    decl = args[pi].value.s;
  }
  // Values start after the later of the two. With a statement alone si is 0 and pi is -1, so they
  // would start at 1; with both in place they start at 2.
  i = static_cast<size_t>(std::max(si, pi) + 1);
  std::vector<ProcParam> decls = decl.empty() ? std::vector<ProcParam>{} : ParseParamList(decl);
  auto f = std::make_unique<Frame>();
  f->procDb = inDb;
  // For each declared parameter, the index of the argument that supplies it, or -1 if none does.
  // The same table is used after the run to carry values back to the right argument.
  std::vector<int> bound(decls.size(), -1);
  size_t pos = 0;
  for (size_t k = i; k < args.size(); k++) {
    int target = -1;
    if (args[k].name.empty()) {
      if (pos >= decls.size()) throw SqlError(8144, "Procedure or function has too many arguments specified.");
      target = static_cast<int>(pos++);
    } else {
      for (size_t d = 0; d < decls.size(); d++)
        if (SameName(decls[d].name, args[k].name)) target = static_cast<int>(d);
      if (target < 0) throw SqlError(8145, fmt::format("{} is not a parameter for procedure sp_executesql.", args[k].name));
    }
    bound[target] = static_cast<int>(k);
  }
  for (size_t d = 0; d < decls.size(); d++) {
    VarInfo v;
    v.type = decls[d].type;
    if (bound[d] >= 0) {
      const CallArg& a = args[bound[d]];
      v.value = a.hasValue ? Convert(a.value, a.type, v.type) : Val::N();
    } else if (decls[d].def) {
      // The new frame has not been pushed yet, so a default is evaluated in the frame of the
      // caller.
      v.value = evalScalar(decls[d].def, &v.type);
    } else {
      throw SqlError(8178, fmt::format("The parameterized query '({}){}' expects the parameter '{}', which was not supplied.",
                                       decl.substr(0, 40), stmt.substr(0, 40), decls[d].name));
    }
    f->vars[CiKey(decls[d].name)] = v;
  }
  inFrame(std::move(f), inDb, out, [&](Frame& frame) {
    // Parsed inside the new frame, so that an error in the text is raised with the nesting already
    // in place and the guard of inFrame cleans up after it.
    Batch b = Parse(stmt);
    for (size_t k = 1; k < b.stmts.size(); k++)
      if (b.stmts[k]->kind == SK::CreateProc)
        throw SqlError(111, "'CREATE/ALTER PROCEDURE' must be the first statement in a query batch.", 15, 1, true);
    runList(b.stmts, out);
    if (!outputs) return;
    // Results are indexed like the arguments, so the places of the statement and the declarations
    // exist and stay NULL. Callers rely on that when they skip the first two.
    outputs->assign(args.size(), Val::N());
    outTypes->assign(args.size(), IntT());
    for (size_t d = 0; d < decls.size(); d++) {
      if (bound[d] < 0) continue;
      auto it = frame.vars.find(CiKey(decls[d].name));
      (*outputs)[bound[d]] = it->second.value;
      (*outTypes)[bound[d]] = it->second.type;
      if (args[bound[d]].output && !decls[d].output) {
        // OUTPUT given by the caller but not declared: the value does not come back
        (*outputs)[bound[d]] = args[bound[d]].value;
        (*outTypes)[bound[d]] = args[bound[d]].type;
      }
    }
  });
  return 0;
}

int SessionImpl::callProcedure(const std::string& rawName, const Name& n, std::vector<CallArg>& args, Sink& out,
                               std::vector<Val>* outputs, std::vector<SqlType>* outTypes) {
  std::string last = UpperAscii(n.last());
  if (last == "SP_EXECUTESQL") {
    std::string db = currentDb_;
    // With a three-part name such as Sales.sys.sp_executesql the SQL runs in the database named
    // first, and inFrame returns to the old one afterwards.
    if (n.parts.size() >= 3 && !n.parts[n.parts.size() - 3].empty()) {
      db = n.parts[n.parts.size() - 3];
      if (!engine_->FindDatabase(db))
        throw SqlError(911, fmt::format("Database '{}' does not exist. Make sure that the name is entered correctly.", db));
      attach(db);
    }
    return runExecuteSql(args, out, outputs, outTypes, db);
  }
  if (last == "SP_DESCRIBE_FIRST_RESULT_SET") {
    if (args.empty() || args[0].value.null())
      throw SqlError(201, "Procedure or function 'sp_describe_first_result_set' expects parameter '@tsql', which was not supplied.");
    std::string decl = args.size() > 1 && !args[1].value.null() ? args[1].value.s : "";
    // The capturing sink takes the columns that describePrepared announces and keeps them from the
    // client, who gets them as rows of a different result set. If the statement is no query, that
    // set is empty.
    CaptureSink cols(out);
    describePrepared(decl, args[0].value.s, cols);
    std::vector<Column> meta = {{"is_hidden", BitT(), false},          {"column_ordinal", IntT(), false},
                                {"name", NVarCharT(128), true},         {"is_nullable", BitT(), false},
                                {"system_type_id", IntT(), false},      {"system_type_name", NVarCharT(256), true},
                                {"max_length", {TypeId::SmallInt, 2, 5, 0}, false}, {"precision", {TypeId::TinyInt, 1, 3, 0}, false},
                                {"scale", {TypeId::TinyInt, 1, 3, 0}, false}};
    out.BeginResult(meta);
    for (size_t i = 0; i < cols.cols.size(); i++) {
      const Column& c = cols.cols[i];
      // The ordinal counts from 1, and a column without a name is reported as NULL. For text,
      // max_length is in bytes: nvarchar(50) gives 100, varchar(50) gives 50, and the max types
      // give -1.
      std::vector<Val> row = {Val::I(0), Val::I(static_cast<int64_t>(i + 1)), c.name.empty() ? Val::N() : Val::T(c.name),
                              Val::I(c.nullable ? 1 : 0), Val::I(SystemTypeId(c.type.id)), Val::T(TypeName(c.type)),
                              Val::I(IsTextType(c.type.id) ? (c.type.length < 0 ? -1 : IsUnicode(c.type.id) ? 2 * c.type.length : c.type.length) : c.type.length),
                              Val::I(c.type.precision), Val::I(c.type.scale)};
      std::vector<Value> wire;
      for (size_t k = 0; k < row.size(); k++) wire.push_back(ToWire(row[k], meta[k].type));
      out.Row(wire);
    }
    out.EndResult(static_cast<int64_t>(cols.cols.size()));
    return 0;
  }
  if (last == "SP_ADDROLEMEMBER") {
    if (args.size() < 2) throw SqlError(201, "Procedure or function 'sp_addrolemember' expects parameter '@membername', which was not supplied.");
    // Rewritten as the ALTER ROLE statement that does the same, so the checks are made in one
    // place. onObject stays empty, which selects the branch for database roles.
    Stmt s;
    s.kind = SK::AlterRole;
    s.role = args[0].value.s;
    s.principal = args[1].value.s;
    s.option = "ADD";
    doSecurity(s, out);
    return 0;
  }
  // A name in the sys schema is never looked up among the user's procedures. Other sp_ names are,
  // since users may create them, and are reported as unsupported only if none is found.
  if (last.rfind("SP_", 0) == 0 && n.parts.size() >= 2 && SameName(n.parts[n.parts.size() - 2], "sys"))
    Unsupported(fmt::format("the system procedure {}", n.last()));
  auto p = findProc(n);
  if (!p) {
    if (last.rfind("SP_", 0) == 0) Unsupported(fmt::format("the system procedure {}", n.last()));
    throw SqlError(2812, fmt::format("Could not find stored procedure '{}'.", rawName));
  }
  // The right is asked for only when nothing else gives access: sysadmin, a temporary procedure, a
  // call chained from the same database, or db_owner. A result of objectGrant that is not positive
  // means no permission.
  if (!login_.sysadmin && !p->temp && !chained(p->db, "dbo") && !dbRole(p->db, "db_owner")) {
    attach(p->db);
    bool granted = objectGrant(p->db, "dbo", p->name, "EXECUTE") > 0;
    if (!granted)
      throw SqlError(229, fmt::format("The EXECUTE permission was denied on the object '{}', database '{}', schema 'dbo'.", p->name, p->db));
  }
  // This reference points into the tree owned by p. Holding p as a shared pointer keeps the body
  // alive while it runs, even if it drops or alters its own procedure.
  const Stmt& def = *p->parsed->stmts[0];
  auto f = std::make_unique<Frame>();
  f->procName = p->name;
  f->procDb = p->db;
  if (!p->temp) f->chainDb = p->db;
  std::vector<int> bound(def.params.size(), -1);
  size_t pos = 0;
  bool sawNamed = false;
  for (size_t k = 0; k < args.size(); k++) {
    int target = -1;
    if (args[k].name.empty()) {
      // Once a name has been used, position no longer says which parameter is meant, so an unnamed
      // argument after it is refused.
      if (sawNamed) throw SqlError(119, "Must pass parameter number 2 and subsequent parameters as '@name = value'. After the form '@name = value' has been used, all subsequent parameters must be passed in the form '@name = value'.");
      if (pos >= def.params.size()) throw SqlError(8144, fmt::format("Procedure or function {} has too many arguments specified.", p->name));
      target = static_cast<int>(pos++);
    } else {
      sawNamed = true;
      for (size_t d = 0; d < def.params.size(); d++)
        if (SameName(def.params[d].name, args[k].name)) target = static_cast<int>(d);
      if (target < 0) throw SqlError(8145, fmt::format("{} is not a parameter for procedure {}.", args[k].name, p->name));
    }
    bound[target] = static_cast<int>(k);
  }
  for (size_t d = 0; d < def.params.size(); d++) {
    const ProcParam& pp = def.params[d];
    VarInfo v;
    v.type = pp.type;
    // The order decides what a parameter gets: a value that was passed, then the declared default,
    // then NULL for an OUTPUT parameter that was mentioned without a value. Passing DEFAULT
    // arrives with hasValue off and so takes the second way.
    if (bound[d] >= 0 && args[bound[d]].hasValue) {
      const CallArg& a = args[bound[d]];
      v.value = Convert(a.value, a.type, v.type);
    } else if (pp.def) {
      v.value = evalScalar(pp.def, &v.type);
    } else if (pp.output && bound[d] >= 0) {
      v.value = Val::N();
    } else {
      throw SqlError(201, fmt::format("Procedure or function '{}' expects parameter '{}', which was not supplied.", p->name, pp.name));
    }
    f->vars[CiKey(pp.name)] = v;
  }
  int status = 0;
  inFrame(std::move(f), p->db, out, [&](Frame& frame) {
    runList(def.body, out);
    // The flow from runList is not needed: a RETURN has ended the list and left its value in the
    // frame. The status has to be read here, because the frame is gone once inFrame returns.
    status = frame.returnStatus;
    if (!outputs) return;
    outputs->assign(args.size(), Val::N());
    outTypes->assign(args.size(), IntT());
    for (size_t d = 0; d < def.params.size(); d++) {
      if (bound[d] < 0) continue;
      const CallArg& a = args[bound[d]];
      // A value comes back only if both the call and the declaration say OUTPUT. In all other
      // cases the caller gets its own value again.
      if (a.output && def.params[d].output) {
        auto it = frame.vars.find(CiKey(def.params[d].name));
        (*outputs)[bound[d]] = it->second.value;
        (*outTypes)[bound[d]] = it->second.type;
      } else {
        (*outputs)[bound[d]] = a.value;
        (*outTypes)[bound[d]] = a.type;
      }
    }
  });
  return status;
}

// Runs body in a frame of its own (a procedure or dynamic SQL) in database db: # tables made in it
// are dropped, and SET options changed in it restored, when it ends.
void SessionImpl::inFrame(std::unique_ptr<Frame> f, const std::string& db, Sink& out,
                          const std::function<void(Frame&)>& body) {
  // Checked before anything is changed, so a refused call leaves nothing to restore. Procedures
  // and dynamic SQL share the limit.
  if (nestLevel_ >= 32) throw SqlError(217, "Maximum stored procedure, function, trigger, or view nesting level exceeded (limit 32).", 16, 1, true);
  std::string savedDb = currentDb_;
  if (!SameName(db, currentDb_)) {
    auto info = engine_->FindDatabase(db);
    if (!info) Fail(911, fmt::format("Database '{}' does not exist. Make sure that the name is entered correctly.", db), true);
    if (!hasDbAccess(info->name))
      Fail(916, fmt::format("The server principal \"{}\" is not able to access the database \"{}\" under the current security context.",
                            login_.name, info->name), true);
    tryAttach(info->name);
    currentDb_ = info->name;
  }
  // Taken after the switch, so that the guard can tell a USE made inside the body from the switch
  // made here, of which the client was not told.
  std::string enteredDb = currentDb_;
  frames_.push_back(std::move(f));
  nestLevel_++;
  // The frame is owned through a unique_ptr, so this pointer stays valid when frames_ grows for
  // nested calls.
  Frame* frame = frames_.back().get();
  size_t depth = frames_.size();
  bool savedNocount = nocount_, savedXactAbort = xactAbort_;
  // Runs on success and on exceptions alike. Frames left above this one go first, then the tables
  // this frame made, and the frame itself last, because it holds the list of those tables.
  FrameGuard g{[&] {
    while (frames_.size() > depth) frames_.pop_back();
    for (auto& k : frame->tempTables) dropTempTable(k);
    for (auto& t : frame->tableVars) sqlite3_exec(db_, ("DROP TABLE IF EXISTS " + t->sqlRef).c_str(), nullptr, nullptr, nullptr);
    frames_.pop_back();
    nestLevel_--;
    // a USE inside dynamic SQL lasts until it ends; the client heard of it and hears of the way back
    if (currentDb_ != enteredDb) out.DatabaseChanged(savedDb, currentDb_);
    currentDb_ = savedDb;
    nocount_ = savedNocount;
    xactAbort_ = savedXactAbort;
  }};
  body(*frame);
}

void SessionImpl::doExec(const Stmt& s, Sink& out, int* status) {
  std::vector<CallArg> args;
  for (auto& a : s.execArgs) {
    CallArg c;
    c.name = a.name;
    c.output = a.output;
    // An argument without an expression is the keyword DEFAULT. The flag makes callProcedure
    // choose the declared default, where a plain NULL would be taken as a passed value.
    if (!a.value) {
      c.hasValue = false;
    } else if (a.value->kind == EK::Var) {
      const VarInfo* v = FindVar(a.value->text);
      if (!v) Fail(137, fmt::format("Must declare the scalar variable \"{}\".", a.value->text));
      // A variable is passed with its declared type and not as an evaluated expression, so the
      // later conversion starts from the right type. Its name is kept only for OUTPUT, to write
      // the result back.
      c.value = v->value;
      c.type = v->type;
      if (a.output) c.outVar = a.value->text;
    } else {
      if (a.output) Fail(179, "Cannot use the OUTPUT option when passing a constant to a stored procedure.");
      SqlType t;
      c.value = evalScalar(a.value, nullptr, &t);
      c.type = t;
    }
    args.push_back(c);
  }
  Name n = s.proc;
  std::string raw = s.proc.Text();
  if (!s.procVar.empty()) {
    const VarInfo* v = FindVar(s.procVar);
    if (!v) Fail(137, fmt::format("Must declare the scalar variable \"{}\".", s.procVar));
    raw = v->value.s;
    n.parts.clear();
    // The name is not known until run time, so it is split here with the same rules as in ExecRpc,
    // where a part left out becomes an empty string.
    bool expect = true;
    for (auto& t : Lex(raw)) {
      if (t.kind == Tok::End) break;
      if (t.kind == Tok::Op && t.text == ".") {
        if (expect) n.parts.push_back("");
        expect = true;
      } else {
        n.parts.push_back(t.text);
        expect = false;
      }
    }
    if (n.parts.empty()) Fail(2812, fmt::format("Could not find stored procedure '{}'.", raw));
  }
  std::vector<Val> outs;
  std::vector<SqlType> types;
  int rc = callProcedure(raw, n, args, out, &outs, &types);
  *status = rc;
  // OUTPUT values back into the caller's variables
  auto& f = *frames_.back();
  for (size_t i = 0; i < args.size(); i++) {
    // System procedures that return early do not fill the results, so the vector can be shorter
    // than the arguments.
    if (args[i].outVar.empty() || i >= outs.size()) continue;
    auto it = f.vars.find(CiKey(args[i].outVar));
    if (it == f.vars.end()) continue;
    it->second.value = Convert(outs[i], types[i], it->second.type);
  }
  if (!s.returnVar.empty()) {
    auto it = f.vars.find(CiKey(s.returnVar));
    if (it == f.vars.end()) Fail(137, fmt::format("Must declare the scalar variable \"{}\".", s.returnVar));
    // Stored after the outputs. If the call throws, neither the output variables nor the return
    // variable change.
    it->second.value = Convert(Val::I(rc), IntT(), it->second.type);
  }
}

void SessionImpl::doExecString(const Stmt& s, Sink& out) {
  SqlType t = NVarCharT(-1);
  Val v = evalScalar(s.execString, &t);
  std::vector<CallArg> args;
  CallArg a;
  a.value = Val::T(v.null() ? "" : v.s);
  a.type = NVarCharT(-1);
  args.push_back(a);
  // Runs as sp_executesql without parameters and so in a frame of its own: the text cannot see the
  // caller's variables, and # tables and SET options it makes end with it.
  runExecuteSql(args, out, nullptr, nullptr, currentDb_);
}

// ================================================================ variables and options

void SessionImpl::doDeclare(const Stmt& s) {
  auto& f = *frames_.back();
  for (auto& d : s.decls) {
    std::string key = CiKey(d.name);
    // a DECLARE run again (in a loop) declares nothing new and keeps the value, as on SQL Server
    if (auto by = f.declaredBy.find(key); by != f.declaredBy.end() && by->second == &s && f.vars.count(key)) {
      // The initial value is assigned again on each pass through the loop, although the variable
      // itself is not declared anew.
      if (d.init && !d.isTable) f.vars[key].value = evalScalar(d.init, &d.type);
      continue;
    }
    f.declaredBy[key] = &s;
    // Parameters are entered in the same map, so a DECLARE that repeats the name of a procedure's
    // parameter also fails with 134.
    if (f.vars.count(key))
      Fail(134, fmt::format("The variable name '{}' has already been declared. Variable names must be unique within a query batch or stored procedure.", d.name));
    VarInfo v;
    if (d.isTable) {
      std::string pk;
      auto t = buildTableDef(d.columns, d.constraints, d.name, &pk);
      t->tableVar = true;
      t->temp = true;
      t->db = "tempdb";
      // The number keeps apart tables of the same variable name that exist at the same time, as in
      // a procedure that calls itself: @t may be @t#7 in one frame and @t#9 in the next.
      t->sqlName = fmt::format("{}#{}", d.name, ++tempSeq_);
      t->sqlRef = "temp." + QuoteId(t->sqlName);
      t->objectId = -(1000 + tempSeq_ * 16);
      execSql(fmt::format("CREATE TEMP TABLE {} ({})", QuoteId(t->sqlName), createSql(*t)));
      // A plain pointer; tableVars owns the definition, so both have to be cleared together.
      v.table = t.get();
      f.tableVars.push_back(std::move(t));
      f.vars[key] = v;
      continue;
    }
    v.type = d.type;
    f.vars[key] = v;
    // Variables are entered one at a time, so a later initial value may use an earlier variable,
    // as in DECLARE @a int = 1, @b int = @a + 1.
    if (d.init) f.vars[key].value = evalScalar(d.init, &d.type);
  }
}

void SessionImpl::doSetVar(const SetClause& sc) {
  auto& f = *frames_.back();
  auto it = f.vars.find(CiKey(sc.column));
  if (it == f.vars.end() || it->second.table) Fail(137, fmt::format("Must declare the scalar variable \"{}\".", sc.column));
  SqlType t = it->second.type;
  ExprP e = sc.value;
  if (sc.op != "=") {
    // A compound operator is rewritten as a plain expression: @n += 5 becomes @n + 5, built as a
    // small tree from the first character of the operator. The result is then evaluated for the
    // variable's type.
    auto b = std::make_shared<Expr>();
    b->kind = EK::Binary;
    b->op = sc.op.substr(0, 1);
    auto v = std::make_shared<Expr>();
    v->kind = EK::Var;
    v->text = sc.column;
    b->args = {v, sc.value};
    e = b;
  }
  Val val = evalScalar(e, &t);
  f.vars[CiKey(sc.column)].value = val;
}

void SessionImpl::doSetOption(const Stmt& s) {
  std::string o = s.option, v = s.optionValue;
  bool on = v == "ON";
  if (o == "NOCOUNT") {
    nocount_ = on;
    return;
  }
  if (o == "XACT_ABORT") {
    xactAbort_ = on;
    return;
  }
  if (o == "ROWCOUNT") {
    if (v != "0") Unsupported("SET ROWCOUNT other than 0");
    return;
  }
  if (o == "IDENTITY_INSERT") Unsupported("SET IDENTITY_INSERT");
  // The date format and first day of the week come with the language; setting them apart from it
  // is not supported.
  if (o == "DATEFORMAT") {
    std::string f = UpperAscii(v);
    // A day-first language accepts DMY only. The others accept MDY and also YMD.
    if (SessionLanguage().dmy ? f != "DMY" : f != "MDY" && f != "YMD")
      Unsupported(fmt::format("SET DATEFORMAT other than the language's ({})", SessionLanguage().dmy ? "dmy" : "mdy"));
    return;
  }
  if (o == "LANGUAGE") {
    const Language* l = FindLanguage(v);
    if (!l) Unsupported("SET LANGUAGE other than us_english and Deutsch");
    // Naming the language already in force is allowed anywhere. A real change is kept to the
    // outermost level, since inFrame does not restore the language when a procedure ends.
    if (nestLevel_ > 0 && l != &SessionLanguage()) Unsupported("SET LANGUAGE inside a procedure");
    language_ = l;
    SetSessionLanguage(l);
    return;
  }
  if (o == "DATEFIRST") {
    if (v != std::to_string(SessionLanguage().dateFirst))
      Unsupported(fmt::format("SET DATEFIRST other than the language's ({})", SessionLanguage().dateFirst));
    return;
  }
  // These options are accepted without effect, apart from the values refused below. A name that is
  // not in the list is an error, so a script learns that the option would do nothing.
  static const std::set<std::string> harmless = {
      "ANSI_NULLS", "QUOTED_IDENTIFIER", "ANSI_WARNINGS", "ANSI_PADDING", "ANSI_NULL_DFLT_ON", "ARITHABORT",
      "CONCAT_NULL_YIELDS_NULL", "NUMERIC_ROUNDABORT", "CURSOR_CLOSE_ON_COMMIT", "IMPLICIT_TRANSACTIONS", "TEXTSIZE",
      "LOCK_TIMEOUT", "DEADLOCK_PRIORITY", "TRANSACTION", "NOEXEC", "FMTONLY", "STATISTICS", "ARITHIGNORE",
      "ANSI_DEFAULTS", "ANSI_NULL_DFLT_OFF", "CONTEXT_INFO", "QUERY_GOVERNOR_COST_LIMIT", "NO_BROWSETABLE", "SHOWPLAN_ALL"};
  std::string first = o.substr(0, o.find(','));
  if (!harmless.count(first)) Unsupported(fmt::format("SET {}", first));
  // options whose other value would change results are refused rather than ignored
  if ((first == "ANSI_NULLS" || first == "QUOTED_IDENTIFIER" || first == "CONCAT_NULL_YIELDS_NULL") && v == "OFF")
    Unsupported(fmt::format("SET {} OFF", first));
  if (first == "IMPLICIT_TRANSACTIONS" && on) Unsupported("SET IMPLICIT_TRANSACTIONS ON");
  // With these on, SQL Server would not run the statements that follow, or would send only their
  // columns. Ignoring that would execute them, so it is refused.
  if ((first == "NOEXEC" || first == "FMTONLY" || first == "SHOWPLAN_ALL") && on) Unsupported(fmt::format("SET {} ON", first));
}

void SessionImpl::doUse(const std::string& db, Sink& out) {
  auto info = engine_->FindDatabase(db);
  if (!info) Fail(911, fmt::format("Database '{}' does not exist. Make sure that the name is entered correctly.", db), true);
  if (!hasDbAccess(info->name))
    Fail(916, fmt::format("The server principal \"{}\" is not able to access the database \"{}\" under the current security context.",
                          login_.name, info->name), true);
  tryAttach(info->name);  // its tables are reached through a lane when it cannot be attached now
  std::string old = currentDb_;
  currentDb_ = info->name;
  if (old != currentDb_ || true) {
    // The new name comes first and the old one second. The notice and message 5701 are sent even
    // if the database was already current.
    out.DatabaseChanged(currentDb_, old);
    Message m;
    m.number = 5701;
    m.severity = 0;
    m.state = 1;
    m.text = fmt::format("Changed database context to '{}'.", currentDb_);
    out.Info(m);
  }
}

void SessionImpl::doTran(const Stmt& s, Sink& out) {
  switch (s.kind) {
    case SK::BeginTran:
      // Only the outermost BEGIN starts a transaction in SQLite; the nested ones just raise the
      // count.
      if (tranCount_ == 0) {
        txBegin("BEGIN");
        doomed_ = false;
        // The descriptor has the session in its upper 32 bits and a running number in the lower
        // ones: session 51 with number 3 gives 219043332099. Two transactions of different
        // sessions thus cannot share one.
        out.TransactionBegan(static_cast<uint64_t>(spid_) << 32 | static_cast<uint64_t>(++savepointSeq_));
      }
      tranCount_++;
      return;
    case SK::Commit:
      if (tranCount_ == 0) Fail(3902, "The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION.");
      if (doomed_)
        Fail(3930, "The current transaction cannot be committed and cannot support operations that write to the log file. Roll back the transaction.");
      // An inner COMMIT only lowers the count, and nothing is final until the outermost one. With
      // a count of 2 the first COMMIT leaves 1 and the transaction open.
      if (tranCount_ == 1) {
        try {
          txCommit();
        } catch (const SqlError&) {
          // A commit that fails is treated as a rollback: the state is cleared and the client is
          // told before the error goes on, so that session and client agree that no transaction is
          // open.
          tranCount_ = 0;
          doomed_ = false;
          out.TransactionEnded(false);
          afterRollback();
          throw;
        }
        out.TransactionEnded(true);
        // After the commit, what was written to table variables can no longer be undone, so a
        // rollback of a later transaction must not count them as lost. The variables of all frames
        // are covered, since a transaction can span procedures.
        for (auto& f : frames_)
          for (auto& t : f->tableVars) t->writtenInTransaction = false;
      }
      tranCount_--;
      return;
    case SK::Rollback:
      if (tranCount_ == 0) Fail(3903, "The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION.");
      // A return to a savepoint leaves the count as it is and the transaction open. A doomed
      // transaction skips this, because it can only be rolled back as a whole.
      if (!s.tranName.empty() && !doomed_) {
        // a savepoint of SAVE TRANSACTION, unless it names the transaction itself
        if (txRollbackTo(QuoteId("sp_" + s.tranName))) return;
      }
      txRollback();
      // A full ROLLBACK ends all nesting levels at once, whatever the count was.
      tranCount_ = 0;
      doomed_ = false;
      out.TransactionEnded(false);
      afterRollback();
      return;
    case SK::SaveTran:
      if (tranCount_ == 0) Fail(628, "Cannot issue SAVE TRANSACTION when there is no active transaction.");
      txSavepoint(QuoteId("sp_" + s.tranName));
      return;
    default: return;
  }
}

// A rollback also undoes # tables made inside the transaction, and catalog changes.
void SessionImpl::afterRollback() {
  forgetLostTemps();
  // table variables keep their rows through a rollback on SQL Server; here their table went with
  // it, so they are made again and refused when read
  for (auto& f : frames_)
    for (auto& t : f->tableVars) {
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(db_, "SELECT 1 FROM temp.sqlite_master WHERE type = 'table' AND name = ?", -1, &st, nullptr);
      sqlite3_bind_text(st, 1, t->sqlName.c_str(), -1, SQLITE_TRANSIENT);
      bool exists = sqlite3_step(st) == SQLITE_ROW;
      sqlite3_finalize(st);
      if (!exists)
        sqlite3_exec(db_, fmt::format("CREATE TEMP TABLE {} ({})", QuoteId(t->sqlName), createSql(*t)).c_str(), nullptr, nullptr, nullptr);
      // A table that survived but was written in the transaction is marked as well, since SQLite
      // undid those writes and its rows are no longer what T-SQL would show.
      if (!exists || t->writtenInTransaction) t->lostInRollback = true;
    }
  // Cached statements may have been compiled for tables that the rollback removed. The cached
  // definitions go too, and the raised counter makes other sessions read the catalog again.
  for (auto& [k, st] : stmtCache_) sqlite3_finalize(st);
  stmtCache_.clear();
  stmtLru_.clear();
  invalidate();
  engine_->ddlGeneration++;
}

void SessionImpl::doRaise(const Stmt& s, Sink& out) {
  SqlType it = IntT();
  SqlType mt;
  Val msg = evalScalar(s.args[0], nullptr, &mt);
  int sev = s.args.size() > 1 ? static_cast<int>(evalScalar(s.args[1], &it).i) : 16;
  int state = s.args.size() > 2 ? static_cast<int>(evalScalar(s.args[2], &it).i) : 1;
  std::string text;
  int number = 50000;
  // There is no table of user messages, so a numeric message always ends in an error: 2732 for
  // numbers below 50000 and 18054 for the rest.
  if (IsIntType(mt.id)) {
    number = static_cast<int>(msg.i);
    if (number < 50000) Fail(2732, fmt::format("Error number {} is invalid. The number must be from 13000 through 2147483647 and it cannot be 50000.", number));
    Fail(18054, fmt::format("Error {}, severity {}, state {} was raised, but no message with that error number was found in sys.messages.", number, sev, state));
  }
  // printf-style arguments
  std::string fmtText = msg.s;
  std::vector<Val> vals;
  std::vector<SqlType> types;
  for (size_t k = 3; k < s.args.size(); k++) {
    SqlType t;
    vals.push_back(evalScalar(s.args[k], nullptr, &t));
    types.push_back(t);
  }
  // Arguments are used up from left to right: "Got %d of %s" with 3 and abc gives "Got 3 of abc".
  // A missing argument prints as (null), %% gives one percent sign without using an argument, and
  // an unknown conversion is copied as it stands.
  size_t ai = 0;
  for (size_t i = 0; i < fmtText.size(); i++) {
    char c = fmtText[i];
    if (c != '%') {
      text += c;
      continue;
    }
    if (i + 1 < fmtText.size() && fmtText[i + 1] == '%') {
      text += '%';
      i++;
      continue;
    }
    size_t j = i + 1;
    while (j < fmtText.size() && std::strchr("-+ #0123456789.lh", fmtText[j])) j++;
    if (j >= fmtText.size()) break;
    char conv = fmtText[j];
    std::string spec = fmtText.substr(i, j - i);
    Val v = ai < vals.size() ? vals[ai] : Val::N();
    SqlType t = ai < types.size() ? types[ai] : IntT();
    ai++;
    if (conv == 's') text += v.null() ? "(null)" : Convert(v, t, NVarCharT(4000)).s;
    else if (conv == 'd' || conv == 'i' || conv == 'u') text += v.null() ? "(null)" : std::to_string(Convert(v, t, BigIntT()).i);
    else if (conv == 'x' || conv == 'X') text += v.null() ? "(null)" : fmt::format(fmt::runtime(conv == 'x' ? "{:x}" : "{:X}"), Convert(v, t, BigIntT()).i);
    else text += spec + conv;
    i = j;
  }
  // Up to severity 10 the text is information: it goes out as a message of severity 0, does not
  // reach a CATCH block and does not stop anything.
  if (sev <= 10) {
    Message m;
    m.number = number;
    m.severity = 0;
    m.state = state;
    m.text = text;
    m.line = s.line;
    out.Info(m);
    return;
  }
  // The error does not abort the batch by itself. Outside a TRY, runList reports it and goes on
  // with the next statement, unless XACT_ABORT is on.
  throw SqlError(number, text, sev, state, false);
}

// ================================================================ cursors

void SessionImpl::doCursor(const Stmt& s) {
  auto& f = *frames_.back();
  std::string key = CiKey(s.cursor);
  auto it = f.cursors.find(key);
  switch (s.kind) {
    case SK::DeclareCursor: {
      if (it != f.cursors.end()) Fail(16915, fmt::format("A cursor with the name '{}' already exists.", s.cursor));
      Cursor c;
      // Only the query is stored. It is compiled at OPEN, so variables in it have the values of
      // that moment.
      c.query = s.query;
      f.cursors[key] = c;
      return;
    }
    case SK::OpenCursor: {
      if (it == f.cursors.end()) Fail(16916, fmt::format("A cursor with the name '{}' does not exist.", s.cursor));
      if (it->second.open) Fail(16905, "The cursor is already open.");
      Plan p = CompileQuery(*this, *it->second.query, false);
      p.returnsRows = false;
      it->second.rows.clear();
      // All rows are read at OPEN, so later changes to the tables are not seen by FETCH. Closing
      // throws the rows away but keeps the query, and opening again starts over at position 0.
      runPlan(p, nullptr, &it->second.rows);
      it->second.types.clear();
      for (auto& c : p.columns) it->second.types.push_back(c.type);
      it->second.pos = 0;
      it->second.open = true;
      return;
    }
    case SK::Fetch: {
      if (it == f.cursors.end()) Fail(16916, fmt::format("A cursor with the name '{}' does not exist.", s.cursor));
      Cursor& c = it->second;
      if (!c.open) Fail(16917, "Cursor is not open.");
      if (c.pos >= c.rows.size()) {
        // Past the last row the INTO variables keep their values and the position stays. With
        // three rows, three fetches give status 0 and the fourth gives -1, which ends the usual
        // loop.
        fetchStatus_ = -1;
        return;
      }
      auto& row = c.rows[c.pos++];
      if (!s.intoVars.empty() && s.intoVars.size() != row.size())
        Fail(16924, "Cursorfetch: The number of variables declared in the INTO list must match that of selected columns.");
      for (size_t k = 0; k < s.intoVars.size(); k++) {
        auto v = f.vars.find(CiKey(s.intoVars[k]));
        if (v == f.vars.end()) Fail(137, fmt::format("Must declare the scalar variable \"{}\".", s.intoVars[k]));
        v->second.value = Convert(row[k], c.types[k], v->second.type);
      }
      fetchStatus_ = 0;
      return;
    }
    case SK::CloseCursor:
      if (it == f.cursors.end()) Fail(16916, fmt::format("A cursor with the name '{}' does not exist.", s.cursor));
      if (!it->second.open) Fail(16917, "Cursor is not open.");
      it->second.open = false;
      it->second.rows.clear();
      return;
    case SK::Deallocate:
      if (it == f.cursors.end()) Fail(16916, fmt::format("A cursor with the name '{}' does not exist.", s.cursor));
      f.cursors.erase(it);
      return;
    default: return;
  }
}

// ================================================================ security

void SessionImpl::doSecurity(const Stmt& s, Sink& out) {
  auto needAdmin = [&](const char* what) {
    if (!login_.sysadmin)
      Fail(15247, fmt::format("User does not have permission to perform this action. ({})", what));
  };
  switch (s.kind) {
    case SK::CreateLogin: {
      needAdmin("CREATE LOGIN");
      if (engine_->FindLogin(s.principal)) Fail(15025, fmt::format("The server principal '{}' already exists.", s.principal));
      std::string err;
      // Checked before the login is created, so an unknown language leaves no half-configured
      // login behind.
      if (!s.language.empty() && !FindLanguage(s.language)) Unsupported("languages other than us_english and Deutsch");
      if (!engine_->CreateLogin(s.principal, s.password, false, &err)) Fail(15025, err);
      if (!s.defaultDb.empty()) engine_->SetLoginFlag(s.principal, "default_db", s.defaultDb);
      if (!s.language.empty()) engine_->SetLoginFlag(s.principal, "language", FindLanguage(s.language)->name);
      return;
    }
    case SK::AlterLogin: {
      bool self = SameName(s.principal, login_.name);
      if (!self) needAdmin("ALTER LOGIN");
      if (!engine_->FindLogin(s.principal))
        Fail(15151, fmt::format("Cannot alter the login '{}', because it does not exist or you do not have permission.", s.principal));
      if (s.option == "ENABLE" || s.option == "DISABLE") {
        // Logins may change their own entry, but switching a login on or off needs an
        // administrator even for one's own.
        needAdmin("ALTER LOGIN");
        engine_->SetLoginFlag(s.principal, "disabled", s.option == "DISABLE" ? "1" : "0");
        return;
      }
      if (!s.language.empty() && !FindLanguage(s.language)) Unsupported("languages other than us_english and Deutsch");
      // The password is left alone when the statement gives only a default database or a language.
      // It is set when one was given, or when nothing else was.
      if (!s.password.empty() || (s.defaultDb.empty() && s.language.empty())) engine_->SetPassword(s.principal, s.password);
      if (!s.defaultDb.empty()) engine_->SetLoginFlag(s.principal, "default_db", s.defaultDb);
      if (!s.language.empty()) engine_->SetLoginFlag(s.principal, "language", FindLanguage(s.language)->name);
      return;
    }
    case SK::DropLogin:
      needAdmin("DROP LOGIN");
      if (!engine_->DropLogin(s.principal))
        Fail(15151, fmt::format("Cannot drop the login '{}', because it does not exist or you do not have permission.", s.principal));
      return;
    case SK::CreateUser:
    case SK::DropUser: {
      DbCache& c = attach(currentDb_);
      if (!login_.sysadmin && !dbRole(currentDb_, "db_owner")) Fail(15247, "User does not have permission to perform this action.");
      if (s.kind == SK::DropUser) {
        execSql(fmt::format("DELETE FROM {}.__tsql_principals WHERE name = {} AND type = 'S'", c.alias, QuoteText(s.principal)));
        // The number of changed rows must be read before the next statement replaces it. Zero
        // means that there was no such user; otherwise the role memberships are removed too, so
        // that a new user of the same name does not inherit them.
        if (sqlite3_changes(db_) == 0 && !s.ifExists)
          Fail(15151, fmt::format("Cannot drop the user '{}', because it does not exist or you do not have permission.", s.principal));
        execSql(fmt::format("DELETE FROM {}.__tsql_role_members WHERE member = {}", c.alias, QuoteText(s.principal)));
        return;
      }
      if (!engine_->FindLogin(s.forLogin)) Fail(15007, fmt::format("'{}' is not a valid login or you do not have permission.", s.forLogin));
      sqlite3_stmt* st = nullptr;
      // One query covers both rules: a user name may exist once in the database, and a login may
      // have one user in it.
      sqlite3_prepare_v2(db_, fmt::format("SELECT name FROM {}.__tsql_principals WHERE name = ? OR login = ?", c.alias).c_str(), -1, &st, nullptr);
      sqlite3_bind_text(st, 1, s.principal.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 2, s.forLogin.c_str(), -1, SQLITE_TRANSIENT);
      bool exists = sqlite3_step(st) == SQLITE_ROW;
      sqlite3_finalize(st);
      if (exists || SameName(s.principal, "dbo") || SameName(s.principal, "guest"))
        Fail(15023, fmt::format("User, group, or role '{}' already exists in the current database.", s.principal));
      execSql(fmt::format("INSERT INTO {}.__tsql_principals(name, type, login, create_date) VALUES ({}, 'S', {}, {})", c.alias,
                          QuoteText(s.principal), QuoteText(s.forLogin), QuoteText(NowStored())));
      return;
    }
    case SK::AlterRole: {
      if (s.onObject == "SERVER") {
        needAdmin("ALTER SERVER ROLE");
        if (!SameName(s.role, "sysadmin")) Unsupported(fmt::format("the server role {}", s.role));
        if (!engine_->FindLogin(s.principal)) Fail(15151, fmt::format("Cannot alter the server role 'sysadmin', because it does not exist or you do not have permission."));
        engine_->SetLoginFlag(s.principal, "sysadmin", s.option == "ADD" ? "1" : "0");
        return;
      }
      static const std::set<std::string> roles = {"db_owner", "db_datareader", "db_datawriter", "db_denydatareader",
                                                  "db_denydatawriter", "db_ddladmin", "db_securityadmin", "db_accessadmin",
                                                  "db_backupoperator"};
      // Roles are stored in lower case, so the DELETE for a member finds the row that an earlier
      // ADD wrote, however the role was spelled.
      std::string role = Utf8Lower(s.role);
      if (!roles.count(role))
        Fail(15151, fmt::format("Cannot alter the role '{}', because it does not exist or you do not have permission.", s.role));
      if (!login_.sysadmin && !dbRole(currentDb_, "db_owner")) Fail(15151, fmt::format("Cannot alter the role '{}', because it does not exist or you do not have permission.", s.role));
      DbCache& c = attach(currentDb_);
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(db_, fmt::format("SELECT 1 FROM {}.__tsql_principals WHERE name = ?", c.alias).c_str(), -1, &st, nullptr);
      sqlite3_bind_text(st, 1, s.principal.c_str(), -1, SQLITE_TRANSIENT);
      bool exists = sqlite3_step(st) == SQLITE_ROW;
      sqlite3_finalize(st);
      if (!exists)
        Fail(15151, fmt::format("Cannot add the principal '{}', because it does not exist or you do not have permission.", s.principal));
      if (s.option == "ADD")
        execSql(fmt::format("INSERT OR IGNORE INTO {}.__tsql_role_members VALUES ({}, {})", c.alias, QuoteText(role), QuoteText(s.principal)));
      else
        execSql(fmt::format("DELETE FROM {}.__tsql_role_members WHERE role = {} AND member = {}", c.alias, QuoteText(role), QuoteText(s.principal)));
      return;
    }
    case SK::Grant: {
      bool deny = s.option == "DENY", revoke = s.option == "REVOKE";
      std::string obj = s.onObject;
      if (obj.rfind("OBJECT::", 0) == 0) obj = obj.substr(8);
      bool server = obj.empty() && SameName(currentDb_, "master") &&
                    (s.permission.find("ANY") != std::string::npos || s.permission.find("SERVER") != std::string::npos ||
                     s.permission.find("CREATE DATABASE") != std::string::npos);
      // Done after the decision about server permissions, so a statement that names a database
      // explicitly is stored in the current database even from within master.
      if (obj.rfind("DATABASE::", 0) == 0) obj = "";
      if (server) {
        needAdmin("GRANT");
        for (auto& p : s.principals)
          for (auto& perm : [&] {
                 std::vector<std::string> r;
                 size_t a = 0;
                 // Cuts the list at its commas without trimming: for "SELECT,INSERT" the first
                 // comma is at 6, which gives SELECT, and the rest from 7 on is INSERT.
                 while (a <= s.permission.size()) {
                   size_t b = s.permission.find(',', a);
                   r.push_back(s.permission.substr(a, b == std::string::npos ? std::string::npos : b - a));
                   if (b == std::string::npos) break;
                   a = b + 1;
                 }
                 return r;
               }())
            engine_->GrantServer(p, perm, deny || revoke);
        return;
      }
      if (!login_.sysadmin && !dbRole(currentDb_, "db_owner")) Fail(15247, "User does not have permission to perform this action.");
      DbCache& c = attach(currentDb_);
      for (auto& p : s.principals) {
        size_t a = 0;
        while (true) {
          size_t b = s.permission.find(',', a);
          std::string perm = s.permission.substr(a, b == std::string::npos ? std::string::npos : b - a);
          // The old row goes first, so a GRANT after a DENY replaces it and the two do not stand
          // side by side. REVOKE stops after the delete. The last column is 1 for a denial and 0
          // for a grant.
          execSql(fmt::format("DELETE FROM {}.__tsql_perms WHERE principal = {} AND permission = {} AND object = {}", c.alias, QuoteText(p),
                              QuoteText(perm), QuoteText(obj)));
          if (!revoke)
            execSql(fmt::format("INSERT INTO {}.__tsql_perms VALUES ({}, {}, {}, {})", c.alias, QuoteText(p), QuoteText(perm), QuoteText(obj), deny ? 1 : 0));
          if (b == std::string::npos) break;
          a = b + 1;
        }
      }
      return;
    }
    default: return;
  }
  (void)out;
}

}  // namespace sqlstandin::engine
