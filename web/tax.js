// The income tax and VAT screens arrive with planning, tax and VAT.
