// Row-by-row cell, rotation-decomposition and goniostat routines.
//
// Matrices are nine floats (or doubles) stored row by row and vectors three
// floats, as in basic_math.hpp; an orientation matrix here is such a matrix
// whose columns are a*, b*, c*. Six-float cells hold three lengths and
// alpha, beta, gamma in radians. Error messages go to log_stream().
#pragma once

namespace kyp {

// Reciprocal and direct cells of a row-by-row OM.
void cell_from_om(const float* om, float* rec6, float* dir6);

// Angles p1, p2, p3 with R = R(e1, p1) R(e2, p2) R(e3, p3) (e1 and e3
// perpendicular unit axes). An inconsistent R: the first test returns with
// the angles untouched; the later ones end the program with status 1.
void setangles_from_rot_mat(const float* r, const float* e1, const float* e2, const float* e3,
                            float* p1, float* p2, float* p3);
// Variant for fixed coordinate axes; reports on standard output and
// returns without ending the program.
void setangles_from_rot_mat_XQV(const float* r, const float* e1, const float* e2, const float* e3,
                                float* p1, float* p2, float* p3);
// 0 when s and c are usable (values beyond +-1 by less than 0.01 are set to
// +-1), 1 when one lies further out.
int check_sin_and_cos(float* s, float* c);

// Crystal-system codes of get_b_der.
enum : int {
  KYP_TRICLINIC = 0,
  KYP_MONOCLINIC = 1,
  KYP_ORTHORHOMBIC = 2,
  KYP_TETRAGONAL = 3,
  KYP_HEXAGONAL = 4,
  KYP_CUBIC = 5
};
// Derivative matrices of B with respect to the free cell parameters of the
// system, each starting as a copy of the template t. Unknown code: message
// and exit status 1.
void get_b_der(const float* t, float* d1, float* d2, float* d3, float* d4, float* d5, float* d6,
               int system);

// Standard output, "%f " per element, one row per line.
void print_3x3mat(const float* m);
// Standard output: lengths on one line, angles in degrees on the next.
void print_6vec(const float* cell6);

// Goniostat: double-precision row-by-row 3x3 helpers.
void mxcpy(const double* src, double* dst);
void mxmpy(const double* a, const double* b, double* c);
void mxprint(const char* title, const double* a);
// Right-handed rotation about z (c = cos t, s = sin t).
void formz(double* m, double c, double s);
double* form1(double* m, double c, double s);
// Right-handed rotation about x.
void formx(double* m, double c, double s);
// Rows (1,0,0), (0,c,s), (0,-s,c).
double* form2(double* m, double c, double s);
// Alignment angles omega0, chi0, phi0 (degrees) of a row-by-row rotation,
// with goniostat angles in degrees; prints its working on standard output.
void util_getang(const float* r, const float* gonio3, float* out3);

// Cylindrical <-> flat detector coordinates. det: floats, [2], [3] = centre
// x0, y0 (pixels), [4], [5] = pixel sizes sx, sy; spots four floats each,
// the first two x, y in pixels.
void cyl_2_flat(const float* det, const float* radius, const int* count, float* spots);
void do_cyl_2_flat(const float* det, float radius, float* spot);
void do_flat_2_cyl(const float* det, float radius, float* spot);

// Rotation by angle about coordinate axis iaxis into rot (3x3 doubles,
// column after column): 1 right-handed about x, 2 and 3 right-handed by
// -angle about y and z. Another axis number: xfubar_ report, rot left
// incomplete, normal return.
void GETROT(double angle, double* rot, int iaxis);

}  // namespace kyp

// Rotation by ANGLE about axis IAXIS (1, 2, 3) into ROT (column order).
extern "C" void getrot_(const double* angle, double* rot, const int* iaxis);
