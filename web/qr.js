// QR codes for the phone access screen arrive with that screen.
