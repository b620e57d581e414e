/* A PDF library that lacks most of its entry points: binding must stop at
   the first missing one (HPDF_New). */
void* HPDF_AddPage(void* doc) { return doc; }
void HPDF_Free(void* doc) { (void)doc; }
void* HPDF_GetFont(void* doc, const char* name, const char* enc) { (void)name; (void)enc; return doc; }
