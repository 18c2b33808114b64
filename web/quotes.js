// The quotation follow-up screens arrive with receivables and payables.
