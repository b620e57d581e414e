/*
 * Starts the program with CDormioApp as its wx application class.
 */
#include "app/DormioApp.h"

wxIMPLEMENT_APP(CDormioApp);
