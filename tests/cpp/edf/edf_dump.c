/* Reads an EDF+ file with EDFlib and prints what EDFlib makes of it as one JSON object: the
 * header fields, every data signal's parameters and digital samples, and every annotation.
 * An independent reader for the Python tests. Exit status 1 when EDFlib refuses the file, with
 * {"error": code} printed.
 *
 * usage: edf_dump FILE */
#include <edflib.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void print_string(const char *key, const char *value) {
  printf("\"%s\": \"", key);
  for (const unsigned char *c = (const unsigned char *)value; *c; ++c) {
    if (*c == '"' || *c == '\\') printf("\\%c", *c);
    else if (*c < 0x20) printf("\\u%04x", *c);
    else putchar(*c);
  }
  printf("\", ");
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  /* Static storage keeps EDFlib's header struct out of main's stack frame. */
  static struct edf_hdr_struct hdr;
  if (edfopen_file_readonly(argv[1], &hdr, EDFLIB_READ_ALL_ANNOTATIONS) != 0) {
    /* On refusal EDFlib puts its error code in hdr.filetype, which is what gets reported. */
    printf("{\"error\": %d}\n", hdr.filetype);
    return 1;
  }
  printf("{");
  printf("\"filetype\": %d, \"startdate\": [%d, %d, %d], \"starttime\": [%d, %d, %d], ", hdr.filetype,
         hdr.startdate_day, hdr.startdate_month, hdr.startdate_year, hdr.starttime_hour, hdr.starttime_minute,
         hdr.starttime_second);
  print_string("patientcode", hdr.patientcode);
  print_string("gender", hdr.gender);
  print_string("birthdate", hdr.birthdate);
  print_string("patient_name", hdr.patient_name);
  print_string("patient_additional", hdr.patient_additional);
  print_string("admincode", hdr.admincode);
  print_string("technician", hdr.technician);
  print_string("equipment", hdr.equipment);
  print_string("recording_additional", hdr.recording_additional);
  printf("\"datarecord_duration\": %lld, \"datarecords_in_file\": %lld, \"signals\": [", hdr.datarecord_duration,
         hdr.datarecords_in_file);
  for (int s = 0; s < hdr.edfsignals; ++s) {
    const struct edf_param_struct *p = &hdr.signalparam[s];
    printf("%s{", s ? ", " : "");
    print_string("label", p->label);
    print_string("physdimension", p->physdimension);
    print_string("prefilter", p->prefilter);
    print_string("transducer", p->transducer);
    /* %.17g prints each double with enough digits to read back the same value. */
    printf("\"phys_max\": %.17g, \"phys_min\": %.17g, \"dig_max\": %d, \"dig_min\": %d, \"smp_in_datarecord\": %d, ",
           p->phys_max, p->phys_min, p->dig_max, p->dig_min, p->smp_in_datarecord);
    int *samples = malloc(sizeof(int) * (size_t)(p->smp_in_file + 1));
    /* The return value is the count actually read and is negative on failure. Printing n entries
       turns a failure into an empty list. */
    const int n = edfread_digital_samples(hdr.handle, s, (int)p->smp_in_file, samples);
    printf("\"samples\": [");
    for (int i = 0; i < n; ++i) printf("%s%d", i ? ", " : "", samples[i]);
    printf("]}");
    free(samples);
  }
  printf("], \"annotations\": [");
  for (long long a = 0; a < hdr.annotations_in_file; ++a) {
    struct edf_annotation_struct annotation;
    edf_get_annotation(hdr.handle, (int)a, &annotation);
    /* EDFlib gives onset and duration in units of 100 ns, 10,000,000 per second. */
    printf("%s{\"onset\": %lld, \"duration\": %lld, ", a ? ", " : "", annotation.onset, annotation.duration_l);
    print_string("text", annotation.annotation);
    /* A dummy last member absorbs the ", " that print_string leaves, so the object stays valid
       JSON. */
    printf("\"end\": 0}");
  }
  printf("]}\n");
  edfclose_file(hdr.handle);
  return 0;
}
