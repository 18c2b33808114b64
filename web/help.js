// Help pages, Ask Quib and the release notes arrive with the help screens; until then the
// Help page says it is not built into this version yet (app.js).
