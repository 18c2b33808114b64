// The supplier payment screens arrive with receivables and payables.
