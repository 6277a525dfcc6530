// SPDX-License-Identifier: Apache-2.0
/* Result codes of the host framework's module interface.
 * Codes are bit flags: a list operation returns the OR of its entries' codes. */
#ifndef HOST_TAVO_RESULT_H_
#define HOST_TAVO_RESULT_H_

#define RESULT_OK 0u
#define RESULT_FAILED 1u
#define RESULT_BAD_PARAM 2u
#define RESULT_UNSUPPORTED 4u
#define RESULT_NO_MEMORY 8u
#define RESULT_NEED_MORE 16u

#endif /* HOST_TAVO_RESULT_H_ */
