// The budget, cash flow and consolidation screens arrive with planning, tax and VAT.
